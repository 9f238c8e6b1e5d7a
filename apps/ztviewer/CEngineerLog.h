#ifndef CENGINEERLOG_H
#define CENGINEERLOG_H

#include <QWidget>

class QComboBox;
class QLineEdit;
class QListWidget;

// The engineer's view of the library's and the plug-ins' messages: each
// line with its level, the newest last, filtered by the lowest level shown
// and a search text. Information that the library logs as a warning
// (CCameraWarnings::isInformation) is shown as information, never in red.
// The newest MaxLines are kept; the full log is on stderr.
//
// Host's thread only.
class CEngineerLog : public QWidget
{
    Q_OBJECT
public:
    explicit CEngineerLog(QWidget* parent = nullptr);

    void add(QtMsgType type, const QString& line, bool information);
    QListWidget* lines() const { return m_lines; }
    QComboBox* levelBox() const { return m_level; }
    QLineEdit* searchBox() const { return m_search; }
    // How many lines the filters show now.
    int shownCount() const;

private:
    static constexpr int MaxLines = 5000;

    void filter();
    bool passes(int row) const;

    QComboBox* m_level = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_lines = nullptr;
};

#endif // CENGINEERLOG_H
