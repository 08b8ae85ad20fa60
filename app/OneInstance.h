#pragma once

#include "Identity.h"

#include <QDBusConnection>

// The program's own name on the session bus; whoever holds it is the session's player. The MPRIS
// name is taken apart from it, once the player's object answers there (MediaPlayer2::Register).
inline constexpr const char *BusName = identity::AppId;

enum class Instance {
    First,   // the name is ours: serve MPRIS under it
    Alone,   // no session bus, or it refused the name: play without one
    Another, // another player holds it and has been asked to raise its window
};

// Claims the bus name, or asks the player that holds it to raise its window.
Instance ClaimInstance(QDBusConnection bus);
