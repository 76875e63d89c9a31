#pragma once
// The instruments of a follow-up's actions. A post may manage several trades
// at once (GOLD TP2 hit / EURUSD close now): each action is for the
// instrument its own line or clause names.

#include "recognise/followups.h"
#include "recognise/parsed.h"

#include <string_view>
#include <vector>

namespace ryx {

struct Template;

// For a FOLLOW reading whose text names more than one instrument: sets the
// symbol of each action whose line or clause names another instrument than
// the reading's, makes an action written for several instruments one per
// instrument, and leaves out an action whose instrument cannot be told (a
// close sent to the wrong trade costs more than one not sent). With no
// action left the reading becomes INFO. Other readings are left as they are.
// `upper` is the upper-cased normalised text; `places` holds every stretch
// an action was read from (FollowScan's spans and repeats).
void assign_action_instruments(Parsed& p, std::u32string_view upper, const std::vector<ActionPlace>& places,
                               const Template& tpl);

}  // namespace ryx
