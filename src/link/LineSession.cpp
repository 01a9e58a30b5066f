#include "link/LineSession.h"

#include "link/Comm.h"

LineSession::LineSession(TComm& comm, QObject* parent)
    : QObject(parent)
    , m_comm(comm) {
    connect(&m_comm, &TComm::OnDeviceLost, this, &LineSession::deviceLost);
}

QString LineSession::device() const {
    return m_comm.openPath();
}

void LineSession::open(const QString& name) {
    beginOpen(name);
    finishOpen();
}

void LineSession::beginOpen(const QString& name) {
    m_comm.ClosePort();
    m_comm.setCommName(name);
    m_port = name;
    try {
        m_comm.BeginOpen();
    } catch (...) {
        setState(State::Closed);
        throw;
    }
}

void LineSession::finishOpen() {
    try {
        m_comm.FinishOpen();
    } catch (...) {
        setState(State::Closed);
        throw;
    }
    setState(State::Open);
}

void LineSession::close() {
    m_comm.ClosePort();
    setState(State::Closed);
}

void LineSession::deviceLost(const LineLoss& loss) {
    m_loss = loss;
    setState(State::Lost);
}

void LineSession::setState(State state) {
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}
