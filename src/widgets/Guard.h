#pragma once

#include "widgets/Notices.h"

#include <exception>
#include <utility>

// Every handler runs inside this guard: an error it does not catch ends the handler and goes
// to the general error report, and never crosses Qt's event dispatch.
template <typename F> void RunGuarded(Notices& notices, F&& handler) {
    try {
        std::forward<F>(handler)();
    } catch (const std::exception& e) {
        notices.reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        notices.reportError(QStringLiteral("未知错误"));
    }
}

// A slot for connect(): the signal's arguments are dropped, the handler runs guarded.
template <typename F> auto Guarded(Notices& notices, F handler) {
    return [&notices, handler = std::move(handler)](auto&&...) { RunGuarded(notices, handler); };
}
