/*
 * Reads the connection object sent by the settings page into a ConnConfig, using the shared record
 * reader.
 */
#include "extract/conn_config.h"

#include "common/record_reader.h"

namespace velmora::extract {

ConnConfig read_conn_config(const Json& value) {
  using C = ConnConfig;
  // The layout is built once, on the first call. All six fields are required; a missing or
  // unreadable one makes read_record throw.
  static const auto kLayout = record_layout<ConnConfig>(
      "ConnConfig",
      {
          {"fbclient_path", Need::Required,
           [](C& c, const Json& v) { c.fbclient_path = read_text_arg(v); }},
          {"host", Need::Required, [](C& c, const Json& v) { c.host = read_text_arg(v); }},
          {"port", Need::Required, [](C& c, const Json& v) { c.port = read_u16_arg(v); }},
          {"db_path", Need::Required, [](C& c, const Json& v) { c.db_path = read_text_arg(v); }},
          {"user", Need::Required, [](C& c, const Json& v) { c.user = read_text_arg(v); }},
          {"pass", Need::Required, [](C& c, const Json& v) { c.pass = read_text_arg(v); }},
      });
  return read_record(value, kLayout);
}

}  // namespace velmora::extract
