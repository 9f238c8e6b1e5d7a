/*
 * Holds one copied frame of a camera and shows it in a zoom view beside a list of its defects. The
 * constructor builds the widgets and ends with takeNewest(), which copies the feed's shown frame
 * and refills view, list and caption from that copy. Image, boxes, list rows and snapshot thus
 * belong to the same frame until takeNewest() runs again.
 */
#include "CDetailDialog.h"

#include "CZoomView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

CDetailDialog::CDetailDialog(CCameraFeed* feed, QWidget* parent)
    : QDialog(parent)
    , m_feed(feed)
{
    setWindowTitle(tr("Inspect %1").arg(feed->key()));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    m_view = new CZoomView(this);
    left->addWidget(m_view, 1);
    auto* bar = new QHBoxLayout;
    m_caption = new QLabel(this);
    m_pixel = new QLabel(this);
    m_pixel->setObjectName(QStringLiteral("pixel"));
    m_pixel->setMinimumWidth(220);
    auto* fit = new QPushButton(tr("Fit"), this);
    auto* newest = new QPushButton(tr("Newest"), this);
    auto* snapshot = new QPushButton(tr("Save snapshot"), this);
    // Push buttons in a dialog are auto-default, so Enter could otherwise press one and replace
    // the held frame or write a file.
    for (QPushButton* button : {fit, newest, snapshot})
        button->setAutoDefault(false);
    bar->addWidget(m_caption, 1);
    bar->addWidget(m_pixel);
    bar->addWidget(fit);
    bar->addWidget(newest);
    bar->addWidget(snapshot);
    left->addLayout(bar);
    layout->addLayout(left, 1);

    m_defects = new QListWidget(this);
    m_defects->setMaximumWidth(260);
    layout->addWidget(m_defects);

    connect(m_view, &CZoomView::hovered, m_pixel, &QLabel::setText);
    connect(fit, &QPushButton::clicked, m_view, &CZoomView::fit);
    connect(newest, &QPushButton::clicked, this, &CDetailDialog::takeNewest);
    connect(snapshot, &QPushButton::clicked, this, [this]() {
        QString error;
        // Saves the held m_frame, whatever the feed shows by now. The caption then carries the
        // path, or the error when the path is empty, until takeNewest() rewrites it.
        const QString path = m_feed->saveSnapshot(m_frame, &error);
        m_caption->setText(path.isEmpty() ? tr("Snapshot not saved: %1").arg(error) : tr("Saved %1").arg(path));
    });
    connect(m_defects, &QListWidget::currentRowChanged, this, [this](int row) {
        // List row n is box n of m_defectBoxes; the row is -1 when no row is current, as after the
        // list is cleared.
        if (row >= 0 && row < m_defectBoxes.size())
            m_view->centreOn(QRectF(m_defectBoxes.at(row).box).center());
    });
    takeNewest();
}

void CDetailDialog::takeNewest()
{
    m_frame = m_feed->shown();
    m_defectBoxes = DefectPainter::defects(m_frame.result);
    m_view->setImage(m_frame.display, m_feed->record().format, m_defectBoxes);
    m_defects->clear();
    for (const DefectPainter::Defect& d : m_defectBoxes)
        m_defects->addItem(tr("%1 %2×%3 at %4, %5")
                               .arg(d.dark ? tr("dark") : tr("bright"))
                               .arg(d.box.width())
                               .arg(d.box.height())
                               .arg(d.box.x())
                               .arg(d.box.y()));
    const QString verdict = m_frame.hasResult ? m_frame.result.value(QStringLiteral("verdict")).toString()
                                              : tr("no result yet");
    // tr() fills %n with the number of boxes, then arg() fills %1 and %2.
    m_caption->setText(tr("image %1: %2, %n defect(s)", nullptr, m_defectBoxes.size())
                           .arg(m_frame.number)
                           .arg(verdict));
}
