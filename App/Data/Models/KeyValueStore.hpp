#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace nimbra::data {

// The application's defaults: typed values under text keys. A value read with another type than
// it was stored with reads as absent. Implementations never throw.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;

    virtual std::optional<std::string> data(std::string_view key) const = 0;
    virtual std::optional<std::string> string(std::string_view key) const = 0;
    virtual std::optional<double> doubleValue(std::string_view key) const = 0;
    virtual std::optional<std::int64_t> integer(std::string_view key) const = 0;
    virtual std::optional<bool> boolean(std::string_view key) const = 0;
    virtual bool contains(std::string_view key) const = 0;

    virtual void setData(std::string_view key, std::string_view bytes) = 0;
    virtual void setString(std::string_view key, std::string_view value) = 0;
    virtual void setDouble(std::string_view key, double value) = 0;
    virtual void setInteger(std::string_view key, std::int64_t value) = 0;
    virtual void setBool(std::string_view key, bool value) = 0;
    virtual void remove(std::string_view key) = 0;
};

// Defaults held in memory only: the store of tests and of a process without settings.
class InMemoryKeyValueStore final : public KeyValueStore {
public:
    std::optional<std::string> data(std::string_view key) const override;
    std::optional<std::string> string(std::string_view key) const override;
    std::optional<double> doubleValue(std::string_view key) const override;
    std::optional<std::int64_t> integer(std::string_view key) const override;
    std::optional<bool> boolean(std::string_view key) const override;
    bool contains(std::string_view key) const override;

    void setData(std::string_view key, std::string_view bytes) override;
    void setString(std::string_view key, std::string_view value) override;
    void setDouble(std::string_view key, double value) override;
    void setInteger(std::string_view key, std::int64_t value) override;
    void setBool(std::string_view key, bool value) override;
    void remove(std::string_view key) override;

private:
    struct Bytes {
        std::string bytes;
    };
    using Value = std::variant<Bytes, std::string, double, std::int64_t, bool>;

    template <class T>
    std::optional<T> get(std::string_view key) const;
    void put(std::string_view key, Value value);

    mutable std::mutex mutex_;
    std::map<std::string, Value, std::less<>> values_;
};

// The process's standard defaults. Until the application installs its settings store this is an
// in-memory store; installing nullptr goes back to a fresh in-memory store.
std::shared_ptr<KeyValueStore> standardDefaults();
void setStandardDefaults(std::shared_ptr<KeyValueStore> store);

}  // namespace nimbra::data
