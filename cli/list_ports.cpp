/*
 * Picks the profile path: the one given, else the default.
 */
#include "cli/list_ports.h"

#include "measurement/instrument_route.h"

std::string CliProfilePath(const std::string& given) {
    return given.empty() ? DefaultProfilePath() : given;
}
