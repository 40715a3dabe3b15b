/*
 * Keeps secrets as items of the user's Secret Service, each addressed by its service and account
 * strings. Lookup, store and removal follow one path: the string views are copied into terminated
 * strings, passed with the shared schema to a blocking libsecret call, and the outcome is reduced
 * to a status or a bool. An error object is freed here, so callers learn that a call failed but
 * not why.
 */
#include "App/Data/Stores/LibsecretStore.hpp"

#include <string>

#include <libsecret/secret.h>

namespace nimbra::data {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "eu.nimbra-vpn.mac.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

}  // namespace

SecretStore::Lookup LibsecretStore::find(std::string_view service, std::string_view account) {
    const std::string svc(service), acc(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "service", svc.c_str(), "account", acc.c_str(), nullptr);
    // A missing item and a failed lookup can both come back as a null value; only the error tells
    // them apart, so it is tested first.
    if (error) {
        g_error_free(error);
        if (value) secret_value_unref(value);
        return {Status::failed, {}};
    }
    if (!value) return {Status::notFound, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // Copied by length, so zero bytes inside a secret survive, and before the unref that may free
    // them.
    Lookup result{Status::found, std::string(bytes ? bytes : "", bytes ? length : 0)};
    secret_value_unref(value);
    return result;
}

bool LibsecretStore::store(std::string_view service, std::string_view account,
                           std::string_view data) {
    const std::string svc(service), acc(account);
    const std::string label = svc + " (" + acc + ")";
    SecretValue* value =
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
    GError* error = nullptr;
    // The Secret Service replaces an item with the same attributes in place, so a failed
    // store leaves the previous value untouched.
    const gboolean ok = secret_password_store_binary_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error, "service",
        svc.c_str(), "account", acc.c_str(), nullptr);
    secret_value_unref(value);
    if (error) {
        g_error_free(error);
        return false;
    }
    return ok;
}

bool LibsecretStore::remove(std::string_view service, std::string_view account) {
    const std::string svc(service), acc(account);
    GError* error = nullptr;
    // The call's own result is ignored: it is false also when nothing matched, and removing a
    // missing item counts as success.
    secret_password_clear_sync(schema(), nullptr, &error, "service", svc.c_str(), "account",
                               acc.c_str(), nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    return true;
}

SecretStore& SecretStore::system() {
    static LibsecretStore store;
    return store;
}

}  // namespace nimbra::data
