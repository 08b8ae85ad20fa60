#pragma once

#include <QObject>
#include <functional>

// From here on, SIGTERM, SIGINT and SIGHUP (a logout, a task manager's kill, Ctrl+C) run close on
// context's thread, from its event loop, so that they end the program the way closing its window
// does. One call per process; false when the signals could not be taken over.
bool CloseOnTerminationSignals(QObject *context, std::function<void()> close);
