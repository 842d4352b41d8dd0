#pragma once

#include <ibase.h>

#include <memory>
#include <string>

#include "common/result.h"

namespace velmora::extract {

// The Firebird client library, loaded at run time from a configured file and never linked, so
// the program starts on computers without it. Declarations come from ibase.h.
struct FbApi {
  decltype(&isc_attach_database) attach_database;
  decltype(&isc_detach_database) detach_database;
  decltype(&isc_start_transaction) start_transaction;
  decltype(&isc_rollback_retaining) rollback_retaining;
  decltype(&isc_rollback_transaction) rollback_transaction;
  decltype(&isc_dsql_allocate_statement) dsql_allocate_statement;
  decltype(&isc_dsql_prepare) dsql_prepare;
  decltype(&isc_dsql_describe) dsql_describe;
  decltype(&isc_dsql_describe_bind) dsql_describe_bind;
  decltype(&isc_dsql_execute) dsql_execute;
  decltype(&isc_dsql_fetch) dsql_fetch;
  decltype(&isc_dsql_free_statement) dsql_free_statement;
  decltype(&isc_open_blob2) open_blob2;
  decltype(&isc_get_segment) get_segment;
  decltype(&isc_close_blob) close_blob;
  decltype(&isc_sqlcode) sqlcode;
  decltype(&fb_interpret) interpret;
};

// One loaded copy of the library; unloading happens when the last holder lets go.
class FbClient {
 public:
  // A path with a slash loads that file; a bare name goes through the system's library search,
  // which never looks in the current folder. A file that lacks a client function is refused too.
  static Result<std::shared_ptr<const FbClient>> load(const std::string& path);

  ~FbClient();
  FbClient(const FbClient&) = delete;
  FbClient& operator=(const FbClient&) = delete;

  const FbApi& api() const { return api_; }

 private:
  explicit FbClient(void* handle) : handle_(handle) {}
  void* handle_;
  FbApi api_{};
};

}  // namespace velmora::extract
