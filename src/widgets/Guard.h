#pragma once

#include "widgets/Notices.h"

#include <QAbstractButton>
#include <QObject>

#include <exception>
#include <initializer_list>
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

// A handler of the receiver, run guarded whenever the sender's signal comes.
template <typename Sender, typename Signal, typename Receiver>
void ConnectGuarded(Notices& notices, Sender* sender, Signal signal, Receiver* receiver,
                    void (Receiver::*handler)()) {
    QObject::connect(sender, signal, receiver,
                     Guarded(notices, [receiver, handler] { (receiver->*handler)(); }));
}

// Each button's click to its handler, guarded.
template <typename Receiver>
void ConnectClicks(
    Notices& notices, Receiver* receiver,
    std::initializer_list<std::pair<QAbstractButton*, void (Receiver::*)()>> clicks) {
    for (const auto& [button, handler] : clicks)
        ConnectGuarded(notices, button, &QAbstractButton::clicked, receiver, handler);
}
