// How a person is named and drawn wherever one appears (conversation and
// contact rows, the card page, bubbles, the forwarding dialog), so every place
// shows the same name and the same avatar letters. Plain functions; any
// thread.
#pragma once

#include <QString>

#include "store/business_card_info.h"

// The remark when there is one, else the nick name, else the computer name.
QString PersonShownName(const BusinessCardInfo& card);

// The letters of an avatar drawn for a name:
// - a name whose first letter is Latin: the capital initials of its first two
//   words ("Bob Smith" -> "BS", "alice-chen" -> "AC"), or the first two
//   letters of a single word ("bob" -> "BO", "X" -> "X");
// - any other name with letters (Chinese above all): its last two letters or
//   digits ("王小明" -> "小明"), punctuation and blanks left out;
// - a name without letters: its last two characters as they are.
// Counted in whole characters, so a surrogate pair stays whole.
QString AvatarInitials(const QString& name);
