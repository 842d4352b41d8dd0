#include "extract/conn_config.h"

#include "common/command.h"
#include "extract/struct_reader.h"

namespace velmora::extract {

ConnConfig read_conn_config(const Json& value) {
  static const StructShape kShape{
      "ConnConfig", {"fbclient_path", "host", "port", "db_path", "user", "pass"}, 6, 6};
  auto f = read_struct_fields(value, kShape);
  ConnConfig c;
  c.fbclient_path = read_text_arg(*f[0]);
  c.host = read_text_arg(*f[1]);
  c.port = read_u16_arg(*f[2]);
  c.db_path = read_text_arg(*f[3]);
  c.user = read_text_arg(*f[4]);
  c.pass = read_text_arg(*f[5]);
  return c;
}

}  // namespace velmora::extract
