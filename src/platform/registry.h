#pragma once
// The registry store: string values under keys in two hives, kept in an SQLite file ("registry.db"
// in the app folder; the environment variable POSHOST_REGISTRY may name another file).
//
// Key paths are "\"-separated (a leading "\" is ignored; the empty path is the hive's root); keys and
// value names compare without regard to ASCII case and keep the case they were created with. Every
// change is one transaction, so a failure leaves the store as it was, and several processes may
// use the file at once. Texts in and out are in the host code page.
//
// A short-lived object per operation is fine: opening is cheap.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace poshost::platform {

class SqliteDb;

enum class RegistryHive { CurrentUser = 1, LocalMachine = 2 };

class RegistryError : public std::runtime_error {
public:
    enum class Kind {
        NoAccess,  // the store cannot be opened or written (missing folder, read-only file)
        BadPath,   // a key path with an empty part
        NotString, // the value exists but holds another type than a string
        Failed,    // anything else SQLite reported
    };
    RegistryError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class Registry {
public:
    // The store's file: POSHOST_REGISTRY when set, otherwise registry.db in the app folder.
    static std::string defaultPath();

    // Opens (and on first use creates) the store. Throws RegistryError.
    explicit Registry(const std::string& path = defaultPath());
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    bool keyExists(RegistryHive hive, const std::string& key);
    // Creates the key and every missing key above it.
    void createKey(RegistryHive hive, const std::string& key);
    // Writes a string value, creating the key when needed.
    void writeString(RegistryHive hive, const std::string& key, const std::string& name, const std::string& value);
    // The string value; nullopt when the key or the value is missing. Throws RegistryError (NotString)
    // for a value of another type.
    std::optional<std::string> readString(RegistryHive hive, const std::string& key, const std::string& name);
    // Deletes a value; false when there was none.
    bool deleteValue(RegistryHive hive, const std::string& key, const std::string& name);
    // Deletes a key with every key and value below it; false when there was no such key. A hive's
    // root is never deleted (false).
    bool deleteKey(RegistryHive hive, const std::string& key);

private:
    std::unique_ptr<SqliteDb> db_;
};

} // namespace poshost::platform
