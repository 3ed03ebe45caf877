#include "ui/font_warmup.h"

#ifdef CORVANE_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace corvane {

FontWarmup::FontWarmup()
{
#ifdef CORVANE_HAVE_FONTCONFIG
    // fontconfig's initialisation is thread-safe: should Qt get there first, one of the two
    // configurations is kept and the other dropped.
    thread_ = std::thread([] { FcInit(); });
#endif
}

FontWarmup::~FontWarmup()
{
    if (thread_.joinable())
        thread_.join();
}

} // namespace corvane
