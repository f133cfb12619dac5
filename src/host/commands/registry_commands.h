#pragma once
// Registry commands on the machine hive (HKEY_LOCAL_MACHINE) of the registry store.
//   "reg_Write"  -> RegistryCommands::write   answers "1", "-1" or empty
//   "reg_Read"   -> RegistryCommands::read    answers the value or empty
//   "reg_Del"    -> RegistryCommands::del     answers "1", "-1" or empty
//   "reg_DelKey" -> RegistryCommands::delKey  answers "1", "-1" or empty
// Empty means the key could not be opened (missing, or the store not writable for a change). All
// answer always and never throw.
#include "host/console_request.h"

#include <string>

namespace poshost::host {

class RegistryCommands {
public:
    // The store's file; empty: platform::Registry::defaultPath() at each command.
    explicit RegistryCommands(std::string storePath = {});

    void write(const ConsoleRequest& req);
    void read(const ConsoleRequest& req);
    void del(const ConsoleRequest& req);
    void delKey(const ConsoleRequest& req);

    // The answer texts of the four commands (host code page in and out).
    std::string writeString(const std::string& key, const std::string& name, const std::string& value);
    std::string readString(const std::string& key, const std::string& name);
    std::string deleteValue(const std::string& key, const std::string& name);
    std::string deleteKey(const std::string& key, const std::string& subKey);

private:
    std::string path() const;
    std::string storePath_;
};

} // namespace poshost::host
