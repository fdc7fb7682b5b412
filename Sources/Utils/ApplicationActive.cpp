#include "Utils/ApplicationActive.h"

boost::signals2::signal<void(bool active)>& ApplicationActiveSignal()
{
    static boost::signals2::signal<void(bool active)> signal;
    return signal;
}
