#pragma once

#include <QObject>
#include <functional>

// From here on, SIGTERM, SIGINT and SIGHUP (a logout, a task manager's kill, Ctrl+C) run close on
// context's thread, from its event loop, so that they end the program the way closing its window
// does. One call per process. Should the pipe it needs be refused, the signals keep their default
// action: they still end the program, without the window's close.
void CloseOnTerminationSignals(QObject *context, std::function<void()> close);
