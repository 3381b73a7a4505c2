// History rows, the records of the paged history reads and of the per-row peer details that
// ChatDatabase (store/chat_database.h) returns and takes. Plain values: copy
// freely, use from one thread at a time per object.
//
// Order: a room's rows are ordered by (send_date, id): the date text
// ("yyyy-MM-dd hh:mm:ss") first, the row id breaking ties between rows of the
// same second in the order they were saved. Every page read walks the
// (chat_room_uuid, send_date) index, whose entries end in the row id, so a
// page costs its own rows and never the length of the conversation.
#pragma once

#include <QList>
#include <QString>

// One history row. Rows read back carry their id; the other fields are as
// the writer stored them.
struct ChatHistoryRecord {
  qint64 id = 0;  // chat_history_info.id; 0 for a row not read from the file
  QString chatRoomUuid;
  QString senderUuid;
  QString sendDate;  // "yyyy-MM-dd hh:mm:ss", as the caller stored it
  QString content;   // message text, or the file name for a file message
  int messageType = 0;  // 0 text, 1 file
};

// A position in a room's order: the row's date and id. Taken from a row the
// caller already holds (`HistoryKey::Of(row)`), so that paging from a row
// still works after that row was deleted.
struct HistoryKey {
  QString sendDate;
  qint64 id = 0;

  static HistoryKey Of(const ChatHistoryRecord& row) { return {row.sendDate, row.id}; }
};

// A run of consecutive rows of one room, oldest first.
struct HistoryPage {
  QList<ChatHistoryRecord> rows;
  // No row of the room is older than rows.first() (or, for an empty page,
  // older than the position asked about).
  bool reachedOldest = false;
  // No row of the room is newer than rows.last() (or than the position).
  bool reachedNewest = false;
};

// With whom a history row was exchanged and under which message seq: what a
// later recall or receipt names to find the row again. For a received row the
// peer is its sender and seq the sender's seq; for a sent row the peer is the
// recipient and seq our own seq. Kept in a table of its own, keyed by the
// history row id (the history table's statement cannot change).
struct HistoryPeer {
  QString device;  // the peer's device name at the time of the exchange
  QString uuid;    // the peer's uuid
  qint64 seq = -1;
  bool outgoing = false;  // true when the local user sent the row
};
