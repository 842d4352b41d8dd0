/*
 * Asks the desktop portal's Settings interface over the session bus for the appearance
 * color-scheme, waiting at most one second. Returns the number it answers, or nothing when there
 * is no known bus, no reply or no number.
 */
#include "shell/qt/desktop_theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <cstdlib>

namespace velmora::shell {

std::optional<uint32_t> portal_color_scheme() {
  // Without a known session bus, asking would make libdbus start one of its own.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A bus counts as known when DBUS_SESSION_BUS_ADDRESS is set or $XDG_RUNTIME_DIR/bus exists.
  if (!(address && *address) && !(runtime && QFileInfo::exists(QString(runtime) + "/bus"))) {
    return std::nullopt;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop",
                                                     "/org/freedesktop/portal/desktop",
                                                     "org.freedesktop.portal.Settings", "Read");
  call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
  const QDBusMessage reply = bus.call(call, QDBus::Block, 1000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    return std::nullopt;
  }
  // Read answers a variant that holds another variant.
  QVariant value = reply.arguments().constFirst();
  // Unwraps every nested QDBusVariant layer, so it works whether one or two layers arrive.
  while (value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  return scheme;
}

}  // namespace velmora::shell
