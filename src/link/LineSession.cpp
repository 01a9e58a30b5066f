#include "link/LineSession.h"

#include "link/Comm.h"

#include <QMetaObject>

LineSession::LineSession(TComm& comm, QObject* parent)
    : QObject(parent)
    , m_comm(comm) {
    connect(&m_comm, &TComm::OnDeviceLost, this, &LineSession::deviceLost);
    connect(&m_comm, &TComm::OnOpenReady, this, &LineSession::openReady);
    connect(&m_comm, &TComm::OnReceiveData, this, &LineSession::received);
    connect(&m_comm, &TComm::OnBytesArrived, this, &LineSession::arrived);
    connect(&m_comm, &TComm::OnLineApplied, this, &LineSession::lineApplied);
}

LineSession::State LineSession::state() {
    if (m_state == State::Open)
        m_comm.CheckLine(); // a failure not yet heard of moves the line to Lost now
    return m_state;
}

bool LineSession::lossUntold() {
    return state() == State::Lost && m_lossesTold != m_losses;
}

void LineSession::tellLossNow() {
    if (!lossUntold())
        return;
    m_lossesTold = m_losses;
    Q_EMIT lost(m_loss);
}

QString LineSession::device() const {
    return m_comm.openPath();
}

void LineSession::open(const QString& name) {
    beginOpen(name);
    finishOpen();
}

void LineSession::beginOpen(const QString& name) {
    close();
    m_comm.setCommName(name);
    m_port = name;
    try {
        m_comm.BeginOpen();
    } catch (...) {
        setState(State::Closed);
        throw;
    }
    setState(State::Opening);
}

void LineSession::finishOpen() {
    if (m_state != State::Opening)
        return;
    try {
        m_comm.FinishOpen();
    } catch (...) {
        setState(State::Closed);
        throw;
    }
    setState(State::Open);
}

// The component has the open's outcome: taken now, without waiting.
void LineSession::openReady() {
    if (m_state != State::Opening)
        return;
    try {
        finishOpen();
    } catch (const CommError& e) {
        Q_EMIT openFailed(e);
        return;
    }
    Q_EMIT opened();
}

void LineSession::close() {
    if (m_state == State::Opening) {
        m_comm.CancelOpen();
        setState(State::Closed);
        return;
    }
    const quint64 losses = m_losses;
    m_comm.ClosePort();
    if (m_losses != losses)
        return; // the close found the line failed: it is Lost, and told as any loss
    setState(State::Closed);
}

bool LineSession::write(QByteArrayView bytes) {
    if (state() != State::Open || bytes.isEmpty() || bytes.size() > 0xFFFF)
        return false;
    return m_comm.WriteBytes(reinterpret_cast<const quint8*>(bytes.data()), quint16(bytes.size()));
}

quint64 LineSession::switchBaudRate(quint32 baud) {
    if (state() != State::Open)
        return 0; // whoever ends up without a line sets the speed the next open takes
    return m_comm.SwitchBaudRate(baud);
}

void LineSession::discardReceived() {
    m_comm.discardReceived();
}

qint64 LineSession::chunkArrivalNs() const {
    return m_comm.chunkArrivalNs();
}

void LineSession::setWatchArrivals(bool watch) {
    m_comm.setWatchArrivals(watch);
}

void LineSession::deliverArrivals() {
    m_comm.deliverArrivals();
}

bool LineSession::chunkShortSilence() const {
    return m_comm.chunkShortSilence();
}

bool LineSession::setReplySilence(int ms) {
    return state() == State::Open && m_comm.setReplySilenceMs(ms);
}

bool LineSession::isLocalDevice() {
    return state() == State::Open && m_comm.isLocalDevice();
}

bool LineSession::canSetLine() const {
    return m_comm.canSetLine();
}

quint32 LineSession::baudRate() const {
    return m_comm.BaudRate();
}

void LineSession::setBaudRate(quint32 baud) {
    m_comm.setBaudRate(baud);
}

void LineSession::setByteSize(TByteSize size) {
    m_comm.setByteSize(size);
}

void LineSession::setParity(TParity parity) {
    m_comm.setParity(parity);
}

void LineSession::tapEvent(LineTap::Kind kind, const QString& text) {
    m_comm.tapEvent(kind, text);
}

// Lost at once, so nothing more is taken; told from the event loop, once, so that a burst of
// writes under way when it was found ends before anyone is told.
void LineSession::deviceLost(const LineLoss& loss) {
    m_loss = loss;
    const quint64 which = ++m_losses;
    setState(State::Lost);
    QMetaObject::invokeMethod(
        this,
        [this, which] {
            if (m_losses != which || m_lossesTold == which || m_state != State::Lost)
                return; // reopened or closed since: that loss is over
            m_lossesTold = which;
            Q_EMIT lost(m_loss);
        },
        Qt::QueuedConnection);
}

void LineSession::setState(State state) {
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}
