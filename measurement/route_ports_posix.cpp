// The COM database on POSIX: the profile's section "Ports" says which device
// each COM number opens.
#include <map>

#include "comlink/com_database.h"
#include "comlink/serial_discovery.h"
#include "measurement/com_store.h"
#include "measurement/instrument_route.h"

int SetUpRoutePorts(Profile& profile, int comPort, const std::string& devicePath,
                    std::string* warnings) {
    CComDatabase database;
    std::map<int, std::string> overrides;
    if (comPort != 0 && !devicePath.empty()) overrides[comPort] = devicePath;
    std::string error;
    if (!SetUpComPorts(database, ProfileComStore(profile), overrides, ActiveDiscoveryOs(),
                       &error)) {
        *warnings = error;
    }
    if (comPort != 0) return comPort;
    return database.NumberOfPath(devicePath, ListSerialDevices(ActiveDiscoveryOs()));
}
