#pragma once

#include "portal/TableLocator.h"

namespace velarix::portal {

// What the tests may set inside the portal readers.
class PortalTestAccess {
public:
    // The next `n` click releases are sent as an event the browser does not know.
    static void set_releases_failing(int n) { ClicPendiente::set_releases_failing(n); }
};

} // namespace velarix::portal
