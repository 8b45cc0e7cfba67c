// Whether the pair scorer's bounds take four doubles at a time, as the processor allows, or two:
// the same doubles either way. Tests turn the wider lanes off to run the narrower ones anywhere.
#pragma once

namespace corvel::mirdex {

bool pairScorerWideLanes();
// On where the processor has the lanes and `on` asks for them; returns the setting before.
bool setPairScorerWideLanes(bool on);

}  // namespace corvel::mirdex
