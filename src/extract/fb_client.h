#pragma once

#include <memory>
#include <string>

#include "common/result.h"

namespace velmora::extract {

// The client functions, bound by name; declared in fb_binding.h, which only the binding includes.
struct FbApi;

// The Firebird client library, loaded at run time from a configured file and never linked, so
// the program starts on computers without it.
class FbClient {
 public:
  // A path with a slash loads that file; a bare name goes through the system's library search,
  // which never looks in the current folder. A file that lacks a client function is refused too.
  static Result<std::shared_ptr<const FbClient>> load(const std::string& path);

  ~FbClient();
  FbClient(const FbClient&) = delete;
  FbClient& operator=(const FbClient&) = delete;

  const FbApi& api() const { return *api_; }

 private:
  explicit FbClient(void* handle);
  void* handle_;
  std::unique_ptr<FbApi> api_;
};

}  // namespace velmora::extract
