// Inside the store: ChatDatabase's raw side for the history, shared by
// chat_database.cc, history_pages.cc and history_writes.cc. Owned by the
// ChatDatabase, used on its thread only.
#pragma once

#include <QTimer>
#include <memory>

#include "store/chat_database.h"
#include "store/history_index.h"

struct ChatDatabase::History {
  explicit History(sqlite3* db);

  sqlite3* db;  // the Qt connection's own handle (not owned)
  store_internal::Statement newest, older, newer, row, insert, insertPeer, findBySeq, loadPeer;
  store_internal::RowIndexer indexer;

  // The open write batch; `writing` keeps the search worker's index batches
  // out of its way while it is open.
  bool batchOpen = false;
  std::unique_ptr<store_internal::ForegroundWrite> writing;
  int batchRows = 0;
  QTimer batchTimer;  // single shot, kHistoryBatchDelayMs, commits the batch
};
