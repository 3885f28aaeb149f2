// line_history.hpp - what the library remembers of a device's line after
// its port was closed while the line was unsettled, so that closing and
// opening the same device again (the usual recovery after a failure, with
// rfClosePort and rfInitCom or corvex_close and corvex_open) does not forget
// that a late reply may still come. A device is known by its LineIdentity:
// a terminal by its device number (st_rdev), whichever path, reader or call
// opens it; a network reader by its name as given.
#pragma once

#include "reader.hpp"

namespace corvex {

// On release: remembers `r`'s line for r.identity when it is unsettled or
// inside a frame. Call under DescriptorChange.
void remember_line(const Reader &r);

// On open of `identity`: `r`'s line is fresh, or, when the device's line
// was remembered and still matters, unsettled and uncertain from that
// moment on (the record is used up). Call under DescriptorChange.
void recall_line(Reader &r, const LineIdentity &identity);

} // namespace corvex
