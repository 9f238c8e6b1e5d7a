#ifndef CSETTINGSDIALOG_H
#define CSETTINGSDIALOG_H

#include "ICameraPlugin.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;

// Edits the fields of a camera's record that an operator sets: name, size,
// pixel format, exposure, gain, auto open, the plug-in's settings file and
// image folder. The rest of the record stays as it came.
//
// Host's thread only.
class CSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CSettingsDialog(const CameraRecord& record, QWidget* parent = nullptr);

    // The record as edited.
    CameraRecord record() const;

private:
    const CameraRecord m_record;
    QLineEdit* m_showname = nullptr;
    QSpinBox* m_width = nullptr;
    QSpinBox* m_height = nullptr;
    QComboBox* m_format = nullptr;
    QSpinBox* m_exposure = nullptr;
    QSpinBox* m_gain = nullptr;
    QCheckBox* m_autoOpen = nullptr;
    QLineEdit* m_cameraFile = nullptr;
    QLineEdit* m_folder = nullptr;
};

#endif // CSETTINGSDIALOG_H
