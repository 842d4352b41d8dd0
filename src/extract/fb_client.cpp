/*
 * Loads the Firebird client shared library by path, resolves every client function it needs into
 * an FbApi table, and hands the result out as a shared, read-only FbClient. A load either yields a
 * client whose table entries are all bound or fails with a text from load_failure, so no partly
 * bound client is returned. The library handle lives as long as the last shared owner, whose
 * destructor releases it.
 */
#include "extract/fb_client.h"

#include <dlfcn.h>

#include "common/text.h"
#include "extract/fb_binding.h"

namespace velmora::extract {
namespace {

// Every load failure goes through here, so each one carries the same prefix, the path and its own
// reason.
std::string load_failure(const std::string& path, std::string_view why) {
  // The autodetection tells a missing library from a refused attachment by "nie mo" in this text.
  return fill("error: Nie moge zaladowac biblioteki klienta Firebird {}: {}", path, why);
}

// Resolves one symbol into its typed function pointer slot; false when the library does not export
// that name.
template <class F>
bool bind(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  return slot != nullptr;
}

}  // namespace

Result<std::shared_ptr<const FbClient>> FbClient::load(const std::string& path) {
  if (path.empty()) return fail(load_failure(path, "pusta sciezka"));
  // The engine keeps threads of its own: unloading the code under them would crash the process.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    const char* why = ::dlerror();
    return fail(load_failure(path, why ? why : "dlopen"));
  }
  // The client owns the handle from here on, so a failed lookup below releases the library through
  // the destructor when client goes out of scope.
  std::shared_ptr<FbClient> client(new FbClient(handle));
  FbApi& a = *client->api_;
  struct Entry {
    const char* name;
    bool bound;
  };
  // All bindings run while the array is built; the loop then reports the first unbound name in
  // this listed order.
  const Entry entries[] = {
      {"isc_attach_database", bind(handle, a.attach_database, "isc_attach_database")},
      {"isc_detach_database", bind(handle, a.detach_database, "isc_detach_database")},
      {"isc_start_transaction", bind(handle, a.start_transaction, "isc_start_transaction")},
      {"isc_rollback_retaining", bind(handle, a.rollback_retaining, "isc_rollback_retaining")},
      {"isc_rollback_transaction",
       bind(handle, a.rollback_transaction, "isc_rollback_transaction")},
      {"isc_dsql_allocate_statement",
       bind(handle, a.dsql_allocate_statement, "isc_dsql_allocate_statement")},
      {"isc_dsql_prepare", bind(handle, a.dsql_prepare, "isc_dsql_prepare")},
      {"isc_dsql_describe", bind(handle, a.dsql_describe, "isc_dsql_describe")},
      {"isc_dsql_describe_bind", bind(handle, a.dsql_describe_bind, "isc_dsql_describe_bind")},
      {"isc_dsql_execute", bind(handle, a.dsql_execute, "isc_dsql_execute")},
      {"isc_dsql_fetch", bind(handle, a.dsql_fetch, "isc_dsql_fetch")},
      {"isc_dsql_free_statement", bind(handle, a.dsql_free_statement, "isc_dsql_free_statement")},
      {"isc_open_blob2", bind(handle, a.open_blob2, "isc_open_blob2")},
      {"isc_get_segment", bind(handle, a.get_segment, "isc_get_segment")},
      {"isc_close_blob", bind(handle, a.close_blob, "isc_close_blob")},
      {"isc_sqlcode", bind(handle, a.sqlcode, "isc_sqlcode")},
      {"fb_interpret", bind(handle, a.interpret, "fb_interpret")},
  };
  for (const auto& e : entries) {
    if (!e.bound) return fail(load_failure(path, fill("brak funkcji {}", e.name)));
  }
  // Converted to a pointer to const, so holders can only read the bound table.
  return std::shared_ptr<const FbClient>(std::move(client));
}

FbClient::FbClient(void* handle) : handle_(handle), api_(std::make_unique<FbApi>()) {}

FbClient::~FbClient() { ::dlclose(handle_); }

}  // namespace velmora::extract
