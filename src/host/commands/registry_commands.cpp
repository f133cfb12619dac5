/*
 * Carries out the four registry console commands through platform::Registry on the machine hive of
 * the store named by path(). Each command method reads the request's values, gets its answer text
 * from the matching public helper and sends it. The helpers catch their own failures and turn them
 * into "-1" or empty through failureAnswer, so answerGuarded only logs what still escapes, such as
 * a failing answer, and then sends nothing. A new Registry is made for every command, so with no
 * store path given the default path is looked up again each time.
 */
#include "host/commands/registry_commands.h"

#include "host/page_scripts.h"
#include "platform/host_text.h"
#include "platform/log.h"
#include "platform/registry.h"

namespace poshost::host {

using platform::Registry;
using platform::RegistryError;
using platform::RegistryHive;

namespace {

constexpr RegistryHive kHive = RegistryHive::LocalMachine;

// A key that could not be opened answers empty; any other failure answers `other`.
std::string failureAnswer(const char* where, const std::exception& e, const std::string& other)
{
    // Every failure is logged, also those that answer empty.
    platform::logLine(where, e.what());
    // Only a RegistryError of kind NoAccess or BadPath counts as "key could not be opened"; any
    // other exception, registry or not, takes `other`.
    if (const auto* r = dynamic_cast<const RegistryError*>(&e)) {
        if (r->kind() == RegistryError::Kind::NoAccess || r->kind() == RegistryError::Kind::BadPath) return {};
    }
    return other;
}

template <typename F>
void answerGuarded(const char* where, const ConsoleRequest& req, F&& compute)
{
    try {
        req.answer(compute());
    } catch (const std::exception& e) {
        platform::logLine(where, e.what());
    }
}

} // namespace

RegistryCommands::RegistryCommands(std::string storePath) : storePath_(std::move(storePath)) {}

// The default is not cached: a changed default path takes effect at the next command.
std::string RegistryCommands::path() const { return storePath_.empty() ? Registry::defaultPath() : storePath_; }

std::string RegistryCommands::writeString(const std::string& key, const std::string& name, const std::string& value)
{
    try {
        Registry(path()).writeString(kHive, key, name, value);
        return "1";
    } catch (const std::exception& e) {
        return failureAnswer("reg_Write", e, "-1");
    }
}

std::string RegistryCommands::readString(const std::string& key, const std::string& name)
{
    try {
        // A missing value also answers empty, so the page cannot tell it from a key that could not
        // be opened.
        return Registry(path()).readString(kHive, key, name).value_or(std::string());
    } catch (const std::exception& e) {
        // `other` is empty here too, so a read answers empty on every failure.
        return failureAnswer("reg_Read", e, "");
    }
}

std::string RegistryCommands::deleteValue(const std::string& key, const std::string& name)
{
    try {
        Registry reg(path());
        // A missing key answers empty at once, and no deletion is tried.
        if (!reg.keyExists(kHive, key)) return {};
        reg.deleteValue(kHive, key, name);
        return "1";
    } catch (const std::exception& e) {
        return failureAnswer("reg_Del", e, "-1");
    }
}

std::string RegistryCommands::deleteKey(const std::string& key, const std::string& subKey)
{
    try {
        Registry reg(path());
        if (!reg.keyExists(kHive, key)) return {};
        // The sub-key is below the opened key; one that starts with "\" is below the hive's root, and
        // an empty one is the opened key itself. The root itself is never deleted.
        std::string target;
        // Example: key "Soft\App" with sub-key "Data" gives "Soft\App\Data", key "Soft\" gives
        // "Soft\Data", and sub-key "\Other" is used as it is.
        if (!subKey.empty() && subKey.front() == '\\')
            target = subKey;
        else if (subKey.empty())
            target = key;
        else
            target = key.empty() || key.back() == '\\' ? key + subKey : key + "\\" + subKey;
        reg.deleteKey(kHive, target);
        return "1";
    } catch (const std::exception& e) {
        return failureAnswer("reg_DelKey", e, "-1");
    }
}

void RegistryCommands::write(const ConsoleRequest& req)
{
    answerGuarded("reg_Write", req, [&] {
        // Only the value goes through decodeLineBreaks; key and name are passed unchanged.
        return writeString(req.value("key"), req.value("name"), platform::decodeLineBreaks(req.value("val")));
    });
}

void RegistryCommands::read(const ConsoleRequest& req)
{
    answerGuarded("reg_Read", req, [&] { return readString(req.value("key"), req.value("name")); });
}

void RegistryCommands::del(const ConsoleRequest& req)
{
    answerGuarded("reg_Del", req, [&] { return deleteValue(req.value("key"), req.value("name")); });
}

void RegistryCommands::delKey(const ConsoleRequest& req)
{
    answerGuarded("reg_DelKey", req, [&] { return deleteKey(req.value("key"), req.value("sub_key")); });
}

} // namespace poshost::host
