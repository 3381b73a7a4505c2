// Texts the conversation and contact rows show, apart from the widgets so they
// can be checked without a screen.
#pragma once

#include <QString>

#include "store/business_card_info.h"

namespace list_text {

// The name a row shows: the remark when there is one, else the nick name, else
// the computer name (PersonShownName, as everywhere else).
QString ShownName(const BusinessCardInfo& card);
// The last-message line of a conversation row as plain text: "<br/>" becomes a
// blank, each emoji element "[表情]", other tags go and the escaped characters
// are decoded. The text comes from a peer, so the row shows it as plain text.
QString Summary(const QString& messageText);
// "(online/total)" of a group row.
QString GroupCount(int online, int total);
// A group name as the user typed it, blanks at the ends removed ("研发 二部" stays).
QString GroupNameFromInput(const QString& typed);

}  // namespace list_text
