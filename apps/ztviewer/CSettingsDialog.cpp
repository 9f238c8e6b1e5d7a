/*
 * Fills a form from a copy of a camera's record and builds the edited record on request. The
 * constructor puts each editable field into its widget, and record() writes the widgets' values
 * over a second copy. Nothing is applied to a camera here: OK and Cancel just end the dialog, and
 * the caller has to ask for record() after an accept.
 */
#include "CSettingsDialog.h"

#include "PixelFormatInfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

#include <climits>

namespace {

// The range goes in before the value: a new QSpinBox runs from 0 to 99 and would turn 1920 into
// 99. A value outside low to high is clamped to the nearer end.
QSpinBox* spinBox(int low, int high, int value, const QString& suffix, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setRange(low, high);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

} // namespace

CSettingsDialog::CSettingsDialog(const CameraRecord& record, QWidget* parent)
    : QDialog(parent)
    , m_record(record)
{
    setWindowTitle(tr("Settings of %1").arg(record.key));
    auto* form = new QFormLayout(this);
    m_showname = new QLineEdit(record.showname, this);
    m_showname->setObjectName(QStringLiteral("showname"));
    m_width = spinBox(0, INT_MAX, record.width, tr(" px"), this);
    m_height = spinBox(0, INT_MAX, record.height, tr(" lines"), this);
    m_format = new QComboBox(this);
    for (const PixelFormatInfo* format = PixelFormatInfo::begin(); format != PixelFormatInfo::end(); ++format) {
        if (format->code != PixelFormat::None)
            m_format->addItem(QString::fromLatin1(format->name), format->code);
    }
    // A code missing from the list, such as None, which was left out above, gets an entry of its
    // own at the end and is selected, so OK without a change keeps it. After 10 entries the added
    // one has index 10, which is count() - 1.
    const int current = m_format->findData(record.format);
    if (current < 0)
        m_format->addItem(tr("code %1").arg(record.format), record.format);
    m_format->setCurrentIndex(current < 0 ? m_format->count() - 1 : current);
    m_exposure = spinBox(0, INT_MAX, record.exposure, tr(" µs"), this);
    m_gain = spinBox(-100, 100, record.gain, tr(" dB"), this);
    m_autoOpen = new QCheckBox(tr("opened by the start sequence"), this);
    m_autoOpen->setChecked(record.auto_open);
    m_cameraFile = new QLineEdit(record.camera_file, this);
    m_folder = new QLineEdit(record.folder, this);

    form->addRow(tr("Name"), m_showname);
    form->addRow(tr("Width"), m_width);
    form->addRow(tr("Height"), m_height);
    form->addRow(tr("Pixel format"), m_format);
    form->addRow(tr("Exposure"), m_exposure);
    form->addRow(tr("Gain"), m_gain);
    form->addRow(tr("Auto open"), m_autoOpen);
    form->addRow(tr("Camera file"), m_cameraFile);
    form->addRow(tr("Image folder"), m_folder);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

CameraRecord CSettingsDialog::record() const
{
    // Starting from the record as it came keeps the fields that have no widget.
    CameraRecord record = m_record;
    record.showname = m_showname->text();
    record.width = m_width->value();
    record.height = m_height->value();
    // The code is the entry's data; its row in the box means nothing outside this dialog.
    record.format = m_format->currentData().toInt();
    record.exposure = m_exposure->value();
    record.gain = m_gain->value();
    record.auto_open = m_autoOpen->isChecked();
    record.camera_file = m_cameraFile->text();
    record.folder = m_folder->text();
    return record;
}
