/*
 * Guards the process-wide COM device map with one function-local mutex and lists serial ports
 * under it: ListPorts loads the profile, numbers ports through the profile's store, lists them,
 * then clears the map.
 */
#include <cstdlib>

#include "comlink/device_map.h"
#include "comlink/serial_discovery.h"
#include "measurement/com_store.h"
#include "measurement/ini_profile.h"
#include "python/ports.h"

std::mutex& DeviceMapLock() {
    static std::mutex lock;
    return lock;
}

std::vector<ComPortRow> ListPorts(const std::string& profilePath, std::string* warnings) {
    warnings->clear();
    // Held until return, so no instrument connects through the map while this call sets it up and
    // clears it.
    std::lock_guard<std::mutex> hold(DeviceMapLock());
    CIniProfile profile(profilePath);
    if (!profile.LoadError().empty()) {
        *warnings += profilePath + ": " + profile.LoadError() + " (COM numbers are not kept)\n";
    }
    CComDatabase database;
    std::string error;
    if (!SetUpComPorts(database, ProfileComStore(profile), {}, ActiveDiscoveryOs(), &error)) {
        *warnings += profilePath + ": " + error + "\n";
    }
    std::vector<ComPortRow> rows =
        ListComPorts(database, ListSerialDevices(ActiveDiscoveryOs()), ActiveDiscoveryOs());
    // The device map is process-wide; a listing leaves nothing in it.
    ClearComDevices();
    return rows;
}
