/*
 * One camera's tile: title, state, picture, counts, command buttons, exposure and gain, and a line
 * for notices. Commands are queued to the library, and their outcome returns through the feed's
 * signals, which refresh the tile. Exposure, gain and settings are applied at once instead, and a
 * refusal is explained by what the camera logged during the call. For that, the feed is told of
 * the command first, then the messages are marked, then the library is called.
 */
#include "CCameraTile.h"

#include "CCameraFeed.h"
#include "CCameraTally.h"
#include "CSettingsDialog.h"
#include "CTileCanvas.h"
#include "CViewerSession.h"

#include "ICoreCtrl.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The command that aims at a state, as its button says it.
QString commandName(int state)
{
    // A finished command reports the state it aimed at, so Paused reads as "Stop" in "Stop failed:
    // ...".
    switch (state) {
    case CameraState::Opened: return CCameraTile::tr("Open");
    case CameraState::Closed: return CCameraTile::tr("Close");
    case CameraState::Running: return CCameraTile::tr("Start");
    case CameraState::Paused: return CCameraTile::tr("Stop");
    default: return CCameraTile::tr("Command");
    }
}

// Green while running, amber while open without running, red for everything else, a closed camera
// and unknown states included.
QColor stateColour(int state)
{
    switch (state) {
    case CameraState::Running: return QColor(30, 150, 60);
    case CameraState::Paused:
    case CameraState::Opened: return QColor(190, 130, 0);
    default: return QColor(150, 40, 40);
    }
}

} // namespace

CCameraTile::CCameraTile(CCameraFeed* feed, CViewerSession* session, QWidget* parent)
    : QFrame(parent)
    , m_feed(feed)
    , m_session(session)
    , m_core(session->core())
{
    setFrameShape(QFrame::StyledPanel);
    setObjectName(feed->key());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout;
    m_title = new QLabel(this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("state"));
    m_state->setFont(bold);
    header->addWidget(m_title, 1);
    header->addWidget(m_state);
    layout->addLayout(header);

    m_canvas = new CTileCanvas(feed, this);
    connect(m_canvas, &CTileCanvas::doubleClicked, this, [this]() { emit inspectRequested(m_feed); });
    layout->addWidget(m_canvas, 1);

    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("counts"));
    layout->addWidget(m_counts);

    auto* commands = new QHBoxLayout;
    const QString key = feed->key();
    // Gives each button its text as object name too, and returns it so that Record can be adjusted
    // afterwards.
    auto addButton = [this, commands](const QString& text, auto&& action) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(text);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, action);
        commands->addWidget(button);
        return button;
    };
    // queued: the outcome comes back through CameraStateFunc
    addButton(tr("Open"), [this, key]() { command(&ICoreCtrl::IOpenCameraAsync, key); });
    addButton(tr("Start"), [this, key]() { command(&ICoreCtrl::IStartCameraAsync, key); });
    addButton(tr("Stop"), [this, key]() { command(&ICoreCtrl::IStopCameraAsync, key); });
    addButton(tr("Close"), [this, key]() { command(&ICoreCtrl::ICloseCameraAsync, key); });
    addButton(tr("Trigger"), [this, key]() {
        // Said here because Trigger does not go through command(): its library call takes a list
        // of cameras.
        m_feed->commandGiven();
        m_core->ITriggerCamerasAsync(QStringList(key));
    });
    commands->addStretch(1);
    addButton(tr("Settings"), [this]() { editSettings(); });
    addButton(tr("Snapshot"), [this]() { saveSnapshot(); });
    // on is the state the click has just given the button. refreshStatus() then sets it to what
    // the recorder really does, so a failed start pops it out again.
    m_record = addButton(tr("Record"), [this, key](bool on) {
        QString error;
        if (!m_session->setRecording(key, on, &error))
            showNotice(tr("Recording failed: %1").arg(error), true);
        refreshStatus();
    });
    // Without this, clicked would pass false every time and recording could never be switched on.
    m_record->setCheckable(true);
    layout->addLayout(commands);

    auto* parameters = new QHBoxLayout;
    m_exposure = new QSpinBox(this);
    m_exposure->setObjectName(QStringLiteral("exposure"));
    m_exposure->setRange(0, 10000000);
    m_exposure->setSuffix(tr(" µs"));
    // Otherwise typing 1500 would send 1, 15, 150 and 1500 to the camera; now the value goes out
    // once editing ends.
    m_exposure->setKeyboardTracking(false);
    m_gain = new QSpinBox(this);
    m_gain->setObjectName(QStringLiteral("gain"));
    m_gain->setRange(-100, 100);
    m_gain->setSuffix(tr(" dB"));
    m_gain->setKeyboardTracking(false);
    connect(m_exposure, qOverload<int>(&QSpinBox::valueChanged), this, &CCameraTile::setExposure);
    connect(m_gain, qOverload<int>(&QSpinBox::valueChanged), this, &CCameraTile::setGain);
    parameters->addWidget(new QLabel(tr("Exposure"), this));
    parameters->addWidget(m_exposure);
    parameters->addSpacing(12);
    parameters->addWidget(new QLabel(tr("Gain"), this));
    parameters->addWidget(m_gain);
    parameters->addStretch(1);
    layout->addLayout(parameters);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("notice"));
    m_notice->setWordWrap(true);
    m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_notice);

    // The parameters are read again as well, since a camera may answer for them in one state and
    // not in another.
    connect(feed, &CCameraFeed::stateChanged, this, [this]() {
        refreshStatus();
        readParameters();
    });
    connect(feed, &CCameraFeed::commandFinished, this, [this](int state, bool ok, const QString& reason) {
        if (!ok)
            showNotice(tr("%1 failed: %2").arg(commandName(state), reason), true);
    });
    connect(feed, &CCameraFeed::messageNoted, this, [this](const QString& text) { showNotice(text, true); });
    readParameters();
    refreshStatus();
    // Setting the start's failure emits no signal, so a tile made after it has to ask.
    if (!feed->startFailure().isEmpty())
        showNotice(feed->startFailure(), true);
}

void CCameraTile::command(bool (ICoreCtrl::*queue)(const QString&), const QString& key)
{
    // Comes before the call: while a start's failure stands, the feed holds messages back, and
    // those about this command would not be shown.
    m_feed->commandGiven();
    (m_core->*queue)(key);
}

void CCameraTile::refreshStatus()
{
    // the button shows what the recorder does, which a full disk may have ended
    const QSignalBlocker quiet(m_record);
    m_record->setChecked(m_session->isRecording(m_feed->key()));
    const CameraRecord& record = m_feed->record();
    // For a showname "Left" and the key "cam1" the title is "Left (cam1)"; without a showname it
    // is the key alone.
    m_title->setText(record.showname.isEmpty() ? m_feed->key()
                                               : QStringLiteral("%1 (%2)").arg(record.showname, m_feed->key()));
    m_state->setText(CCameraTally::stateName(m_feed->state()));
    QPalette palette = m_state->palette();
    palette.setColor(QPalette::WindowText, stateColour(m_feed->state()));
    m_state->setPalette(palette);
    CCameraTally* tally = m_feed->tally();
    m_counts->setText(tr("%1 images/s   %2 results   %3 NG   %4 refused")
                          .arg(tally->imagesPerSecond(), 0, 'f', 1)
                          .arg(tally->results())
                          .arg(tally->ng())
                          .arg(tally->refused()));
}

QString CCameraTile::notice() const
{
    return m_notice->text();
}

// Draining first counts the messages still waiting, so that reasonSince() does not take an old one
// for the outcome of the call that follows.
int64_t CCameraTile::markMessages()
{
    m_session->drainMessages();
    return m_feed->messageCount();
}

QString CCameraTile::reasonSince(int64_t mark)
{
    // the camera's and the library's lines come synchronously, in this thread
    m_session->drainMessages();
    // Compares counts, not texts, because a camera may log the same line twice: with a mark of 7
    // and a count of 8, the last message is new even if it reads the same.
    return m_feed->messageCount() != mark ? m_feed->lastMessage() : tr("nothing was logged about the camera");
}

void CCameraTile::showNotice(const QString& text, bool failure)
{
    m_notice->setText(text);
    QPalette palette = m_notice->palette();
    // A plain notice takes the Text colour, because WindowText may still be red from an earlier
    // failure.
    palette.setColor(QPalette::WindowText, failure ? QColor(180, 30, 30) : palette.color(QPalette::Text));
    m_notice->setPalette(palette);
}

void CCameraTile::readParameters()
{
    // a camera that is not open answers nothing; its record says what it will take
    CameraRecord record;
    m_core->IGetCameraConfig(m_feed->key(), record);
    int exposure = record.exposure;
    int gain = record.gain;
    m_core->IGetCameraExposure(m_feed->key(), &exposure);
    m_core->IGetCameraGain(m_feed->key(), &gain);
    // Without the blockers setValue() would emit valueChanged, and a value just read would be sent
    // back to the camera as if the operator had entered it.
    const QSignalBlocker blockExposure(m_exposure);
    const QSignalBlocker blockGain(m_gain);
    m_exposure->setValue(exposure);
    m_gain->setValue(gain);
}

void CCameraTile::setExposure()
{
    applyParameter(tr("Exposure"), m_exposure, &ICoreCtrl::ISetCameraExposure, &ICoreCtrl::IGetCameraExposure);
}

void CCameraTile::setGain()
{
    applyParameter(tr("Gain"), m_gain, &ICoreCtrl::ISetCameraGain, &ICoreCtrl::IGetCameraGain);
}

// Sets the value, then reads it back, since a camera may accept the call and still keep another
// value. Each way to fail has its own notice; success shows none.
void CCameraTile::applyParameter(const QString& name, QSpinBox* box, Setter set, Getter get)
{
    const QString key = m_feed->key();
    const int value = box->value();
    const QString asked = QStringLiteral("%1 %2%3").arg(name).arg(value).arg(box->suffix());
    int now = 0;
    m_feed->commandGiven();
    // Taken directly before the call, so that only what is logged from here on can serve as the
    // reason.
    const int64_t mark = markMessages();
    if (!(m_core->*set)(key, &value))
        showNotice(tr("%1 refused: %2").arg(asked, reasonSince(mark)), true);
    else if (!(m_core->*get)(key, &now))
        showNotice(tr("%1 set, but the camera does not report it back: %2").arg(asked, reasonSince(mark)), true);
    else if (now != value)
        showNotice(tr("%1 refused: the camera keeps %2%3").arg(asked).arg(now).arg(box->suffix()), true);
    // Done after every outcome, so the box does not keep a refused value: asked for 1500 while the
    // camera keeps 1200, it returns to 1200.
    readParameters();
}

void CCameraTile::editSettings()
{
    CameraRecord record;
    // The dialog starts from what the library holds now, not from the feed's copy, which may be
    // older.
    if (!m_core->IGetCameraConfig(m_feed->key(), record)) {
        showNotice(tr("The library no longer knows the camera %1").arg(m_feed->key()), true);
        return;
    }
    CSettingsDialog dialog(record, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    m_feed->commandGiven();
    // Marked after the dialog has closed, because messages can arrive while it is open and have
    // nothing to do with these settings.
    const int64_t mark = markMessages();
    if (!m_core->IUpdateCameraConfig(m_feed->key(), dialog.record())) {
        showNotice(tr("Settings refused: %1").arg(reasonSince(mark)), true);
        return;
    }
    // Read back so that the feed holds the library's record rather than the dialog's; the title is
    // then refreshed from it.
    m_core->IGetCameraConfig(m_feed->key(), record);
    m_feed->setRecord(record);
    showNotice(tr("Settings taken; Save configuration writes them to config/camera.json"), false);
    readParameters();
    refreshStatus();
}

QString CCameraTile::saveSnapshot()
{
    QString error;
    // Saves the frame the feed holds at this moment. The path is empty on failure, and the caller
    // gets it as well as the notice.
    const QString path = m_feed->saveSnapshot(m_feed->shown(), &error);
    if (path.isEmpty())
        showNotice(tr("Snapshot not saved: %1").arg(error), true);
    else
        showNotice(tr("Snapshot saved: %1").arg(path), false);
    return path;
}
