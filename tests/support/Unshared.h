#pragma once

#include <QString>
#include <QStringList>

// Network tests that need what only a network of their own allows (a link that stops carrying
// packets, a name server that never answers) run a program in new user, network and mount
// namespaces, where the test is root over nothing but its own loopback. Nothing leaves the
// machine; where the system allows no such namespaces, the test is skipped.
namespace unshared {

// `unshare` from util-linux and the right to use it here; empty with `why` filled otherwise.
QString unshareProgram(QString* why);

// The arguments that run `program args` in the new namespaces.
QStringList wrap(const QString& program, const QStringList& args);

// Inside the namespaces: the loopback link up or down. Down, every packet on it is dropped
// without a word to either end.
bool setLoopbackUp(bool up, QString* why);

// Inside the namespaces: a name server on 127.0.0.1 that takes every question and answers
// none, in /etc/resolv.conf for this process and what it runs. Its socket stays open across
// exec(). False with `why` filled when it cannot be set up.
bool installDeadNameServer(QString* why);

// Inside the namespaces: a line to a server on loopback (`kind` rfc2217 or socket), then the
// link drops every packet, the server as silent as a cut cable, while the line is `traffic`
// (idle, or sending a frame every 100 ms). Prints "lost after N ms: WHY" once the line is
// lost and returns 0; 1 when it is still open after a minute, 2 when it could not be set up.
// A program runs it when given SilentServerArg KIND TRAFFIC.
int runSilentServer(const QString& kind, const QString& traffic);
inline constexpr const char* SilentServerArg = "--silent-server";

} // namespace unshared
