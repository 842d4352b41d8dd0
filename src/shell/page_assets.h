#pragma once

#include <string>
#include <string_view>

namespace velmora::shell {

// Our pages are served on this scheme and host only: velmora://app/index.html.
inline constexpr const char* kPageScheme = "velmora";
inline constexpr const char* kPageHost = "app";

// Only our own files, scripts and styles; no inline script, no network, no frames, no forms.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'none'; media-src 'none'; object-src 'none'; frame-src 'none'; "
    "worker-src 'none'; base-uri 'none'; form-action 'none'";

// The content type of a page file by its extension; empty for a kind we do not serve.
std::string_view page_content_type(std::string_view path);

// The page with the policy as the first element of its head, so it binds every script and style.
std::string with_content_security_policy(std::string_view html);

}  // namespace velmora::shell
