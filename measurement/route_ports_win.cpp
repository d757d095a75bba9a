// Windows numbers its ports itself (the Device Manager shows them): there is no
// COM database to load.
#include "measurement/instrument_route.h"

int SetUpRoutePorts(Profile& /*profile*/, int comPort, const std::string& /*devicePath*/,
                    std::string* /*warnings*/) {
    return comPort;
}
