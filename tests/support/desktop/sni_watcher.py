#!/usr/bin/python3
"""A StatusNotifierWatcher for tests, on the session bus of DBUS_SESSION_BUS_ADDRESS.

It takes the watcher's name, records every item that registers and reads the item's menu over
com.canonical.dbusmenu. It also stands in for the notification server and reports each
notification. One JSON object per line on stdout:
  {"event": "ready"}                               the watcher owns its name
  {"event": "registered", "bus": ..., "path": ..., "id": ..., "title": ..., "menu": ...}
  {"event": "layout", "items": [{"id", "label", "type", "visible", "enabled", "toggle"}]}
  {"event": "clicked", "id": ...} or {"event": "error", "text": ...}
  {"event": "notify", "app": ..., "summary": ..., "body": ..., "actions": [...]}
Commands on stdin, one a line: "layout" (read the menu again), "click <label>" (send the item
an Event "clicked").
"""

import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
DBUSMENU = "com.canonical.dbusmenu"


def say(**obj):
    print(json.dumps(obj, ensure_ascii=False), flush=True)


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []
        self.item = None  # (bus name, path, menu path) of the last registered item

    @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        self.items.append(name + path)
        self.StatusNotifierItemRegistered(name + path)
        # Read the item once the registration call has been answered.
        GLib.idle_add(self.describe, name, path)

    @dbus.service.method(WATCHER, in_signature="s")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    def describe(self, name, path):
        try:
            obj = self.bus.get_object(name, path)
            props = obj.GetAll(ITEM, dbus_interface=dbus.PROPERTIES_IFACE)
            menu = str(props.get("Menu", ""))
            self.item = (name, path, menu)
            say(event="registered", bus=str(name), path=str(path), id=str(props.get("Id", "")),
                title=str(props.get("Title", "")), status=str(props.get("Status", "")),
                icon=str(props.get("IconName", "")),
                iconThemePath=str(props.get("IconThemePath", "")), menu=menu)
        except dbus.DBusException as e:
            say(event="error", text=str(e))
        return False

    def layout(self):
        name, _, menu = self.item
        obj = self.bus.get_object(name, menu)
        _, (_, _, children) = obj.GetLayout(0, -1, dbus.Array([], signature="s"),
                                            dbus_interface=DBUSMENU)
        items = []
        for child in children:
            cid, props, _ = child
            items.append({
                "id": int(cid),
                "label": str(props.get("label", "")),
                "type": str(props.get("type", "standard")),
                "visible": bool(props.get("visible", True)),
                "enabled": bool(props.get("enabled", True)),
                "toggle": int(props.get("toggle-state", -1)),
            })
        return items

    def command(self, line):
        try:
            if self.item is None:
                say(event="error", text="no item registered")
            elif line == "layout":
                say(event="layout", items=self.layout())
            elif line.startswith("click "):
                label = line[len("click "):]
                target = [i for i in self.layout() if i["label"] == label]
                if not target:
                    say(event="error", text="no item " + label)
                    return
                name, _, menu = self.item
                self.bus.get_object(name, menu).Event(
                    dbus.Int32(target[0]["id"]), "clicked", dbus.Int32(0, variant_level=1),
                    dbus.UInt32(0), dbus_interface=DBUSMENU)
                say(event="clicked", id=target[0]["id"])
            else:
                say(event="error", text="unknown command " + line)
        except dbus.DBusException as e:
            say(event="error", text=str(e))


class Notifications(dbus.service.Object):
    IFACE = "org.freedesktop.Notifications"

    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.last = 0

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.last += 1
        say(event="notify", app=str(app), summary=str(summary), body=str(body),
            actions=[str(a) for a in actions])
        return dbus.UInt32(self.last)

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return dbus.Array(["actions", "body"], signature="s")

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "test", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    bus.request_name(WATCHER, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    notifications = Notifications(bus)  # noqa: F841 (kept alive while the loop runs)
    bus.request_name(Notifications.IFACE, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    loop = GLib.MainLoop()

    pending = b""

    def on_stdin(source, condition):
        nonlocal pending
        chunk = os.read(sys.stdin.fileno(), 4096)
        if not chunk:
            loop.quit()
            return False
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            watcher.command(line.decode().strip())
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_stdin)
    say(event="ready")
    loop.run()


if __name__ == "__main__":
    main()
