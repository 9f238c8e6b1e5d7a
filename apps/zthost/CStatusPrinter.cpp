/*
 * Turns the cameras' counters into text and puts it on the screen, so that a block redrawn in
 * place and single lines can share one terminal. refresh() and summary() build their text first
 * and take the mutex just for the drawing; lineAbove() takes it to lift the block, print its line
 * and draw the block again. m_block and m_blockLines belong together: the bytes last drawn and the
 * number of lines the cursor must climb to erase them. This works as long as whatever is written
 * leaves the cursor at the start of the line below the block. Without a terminal m_blockLines
 * stays 0 and output is plain lines.
 */
#include "CStatusPrinter.h"

#include "CCameraTally.h"

#include <QStringList>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Asks about stdout alone, where the block is drawn; stderr may be redirected without changing the
// answer. An unset or empty TERM counts as a terminal that cannot move its cursor.
bool terminalCanRedraw()
{
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

// Falls back to 80 when the size cannot be read or is 20 or less, since a terminal may report 0
// columns. The caller subtracts 1, so a line keeps room for at least 20 characters.
int terminalColumns()
{
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20 ? size.ws_col : 80;
}

// Starts from the length of the heading, so the column fits its title even with short keys or no
// cameras at all.
int keyWidth(const QList<CCameraTally*>& cameras)
{
    int width = 6; // "camera"
    for (const CCameraTally* camera : cameras)
        width = std::max(width, int(camera->key().size()));
    return width;
}

// leftJustified() pads but does not cut, so a key longer than width would push its row out of
// line; callers pass a width taken from keyWidth().
QString row(const QString& key, int width, const QString& rest)
{
    return key.leftJustified(width) + rest;
}

// Right-aligned cells, a blank before each.
QString columns(const QStringList& cells, int width = 8)
{
    // Each cell takes width + 1 characters: "42" at width 8 becomes seven blanks and the two
    // digits. A longer number is not cut but shifts the cells after it.
    QString text;
    for (const QString& cell : cells)
        text += QLatin1Char(' ') + cell.rightJustified(width);
    return text;
}

// The counting columns, as the live block and the summary show them.
const QStringList CountHeads = {QStringLiteral("images"), QStringLiteral("results"), QStringLiteral("NG"),
                                QStringLiteral("crashes"), QStringLiteral("refused")};

// The order must stay that of CountHeads, as heads and values are matched by position alone.
QStringList countsOf(const CCameraTally& c)
{
    return {QString::number(c.images()), QString::number(c.results()), QString::number(c.ng()),
            QString::number(c.crashes()), QString::number(c.refused())};
}

// The latency columns: first frame's arrival to the result in zthost's
// thread, over the last minute.
const QStringList LatencyHeads = {QStringLiteral("p50 ms"), QStringLiteral("p99 ms"), QStringLiteral("max ms")};

// Returns three cells in the order of LatencyHeads; refresh() also picks them by index 0 to 2.
QStringList latencyOf(const CLatencyStats::Figures& f)
{
    // Without a sample there is no latency to show, and 0.0 would read as a very fast camera.
    if (f.count == 0)
        return {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
    return {QString::number(f.p50Ms, 'f', 1), QString::number(f.p99Ms, 'f', 1), QString::number(f.maxMs, 'f', 1)};
}

} // namespace

// Asked once, as m_live is const: the kind of output and the refresh interval hold for the
// printer's whole life.
CStatusPrinter::CStatusPrinter()
    : m_live(terminalCanRedraw())
{
}

void CStatusPrinter::event(const QString& line)
{
    lineAbove(stdout, line);
}

void CStatusPrinter::message(const QString& line)
{
    lineAbove(stderr, line);
}

void CStatusPrinter::message(QtMsgType type, const char*, const QString& text)
{
    lineAbove(stderr, MessageRouter::line(type, text));
}

// The erase, the line and the redraw happen under one lock, so no other thread's line can land
// between them. With a block of 5 lines the cursor climbs 5, the line takes the block's first row
// and the block follows one row lower.
void CStatusPrinter::lineAbove(FILE* stream, const QString& line)
{
    ztMutexLocker lock(m_mutex);
    eraseLocked();
    writeLocked(stream, line.toLocal8Bit() + '\n');
    // the block again below the line, so it stays the last thing on screen
    if (m_live && m_blockLines > 0)
        writeLocked(stdout, m_block);
}

// Builds one line per camera for the block, or a single line for all cameras when there is no
// block. A block of 3 cameras with extra has 6 lines: title, heads, 3 rows and extra.
void CStatusPrinter::refresh(double seconds, const QList<CCameraTally*>& cameras, const QString& extra)
{
    QStringList lines;
    // One instant for all cameras, so that their last minutes end at the same moment and can be
    // compared.
    const int64_t now = CLatencyStats::nowUs();
    if (m_live) {
        const int width = keyWidth(cameras);
        lines.append(QStringLiteral("zthost %1 s, Ctrl+C stops").arg(seconds, 0, 'f', 1));
        // The widths 13, 6, 8 (the default) and 7 are repeated in the camera rows below; change
        // both places together, or heads and values drift apart.
        lines.append(row(QStringLiteral("camera"), width,
                         QStringLiteral("  ") + QStringLiteral("state").leftJustified(13)
                             + columns({QStringLiteral("img/s")}, 6) + columns(CountHeads)
                             + columns(LatencyHeads, 7)));
        for (CCameraTally* c : cameras) {
            lines.append(row(c->key(), width,
                             QStringLiteral("  ") + CCameraTally::stateName(c->state).leftJustified(13)
                                 + columns({QString::number(c->imagesPerSecond(), 'f', 1)}, 6)
                                 + columns(countsOf(*c))
                                 + columns(latencyOf(c->stage(CCameraTally::Total).lastMinute(now)), 7)));
        }
        if (!extra.isEmpty())
            lines.append(extra);
    } else {
        QStringList parts;
        for (CCameraTally* c : cameras) {
            const QStringList latency = latencyOf(c->stage(CCameraTally::Total).lastMinute(now));
            // arg() fills the lowest place marker left, so the calls must follow the order of the
            // numbers. Qt reads two-digit markers, so %10 is the tenth value and not %1 before a
            // 0.
            parts.append(QStringLiteral("%1 %2 %3 img/s, %4 images, %5 results, %6 NG, %7 crashes, %8 refused, "
                                        "latency p50 %9 p99 %10 max %11 ms")
                             .arg(c->key(), CCameraTally::stateName(c->state))
                             .arg(c->imagesPerSecond(), 0, 'f', 1)
                             .arg(c->images())
                             .arg(c->results())
                             .arg(c->ng())
                             .arg(c->crashes())
                             .arg(c->refused())
                             .arg(latency.at(0), latency.at(1), latency.at(2)));
        }
        if (!extra.isEmpty())
            parts.append(extra);
        lines.append(QStringLiteral("%1 s  ").arg(seconds, 5, 'f', 1) + parts.join(QStringLiteral("; ")));
    }

    if (m_live) {
        // a line that wraps would throw the cursor-up count off
        const int columns = terminalColumns();
        // 80 columns leave 79 characters, clear of the last column. At key width 6 a full row has
        // 97, so there it ends inside the p50 cell.
        for (QString& line : lines)
            line.truncate(columns - 1);
    }
    // The closing newline makes the newlines equal the lines: 5 lines have 4 between them and 1 at
    // the end, which puts the cursor 5 rows below the block's start.
    const QByteArray text = (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit();
    ztMutexLocker lock(m_mutex);
    if (m_live) {
        // Erases with the old line count, so this must come before the new one is stored: a block
        // shrinking from 6 lines to 5 still has to climb 6.
        eraseLocked();
        m_block = text;
        m_blockLines = int(lines.size());
    }
    writeLocked(stdout, text);
}

void CStatusPrinter::summary(double seconds, const QString& why, const QList<CCameraTally*>& cameras,
                             int64_t refusedElsewhere)
{
    const int width = std::max(keyWidth(cameras), 3);
    QStringList lines;
    lines.append(QStringLiteral("Summary after %1 s (%2)").arg(seconds, 0, 'f', 1).arg(why));
    lines.append(row(QStringLiteral("camera"), width,
                     QStringLiteral(" ") + columns(CountHeads) + QStringLiteral("  mean latency  p99 latency")));
    // Starting from refusedElsewhere lets the total exceed the rows: rows of 2 and 3 with 4
    // elsewhere give 9.
    int64_t images = 0, results = 0, ng = 0, crashes = 0, refused = refusedElsewhere;
    for (const CCameraTally* c : cameras) {
        lines.append(row(c->key(), width,
                         QStringLiteral(" ") + columns(countsOf(*c))
                             + QStringLiteral("  %1 ms  %2 ms")
                                   .arg(c->meanLatencyMs(), 9, 'f', 1)
                                   .arg(c->p99LatencyMs(), 8, 'f', 1)));
        images += c->images();
        results += c->results();
        ng += c->ng();
        crashes += c->crashes();
        refused += c->refused();
    }
    lines.append(row(QStringLiteral("all"), width,
                     QStringLiteral(" ")
                         + columns({QString::number(images), QString::number(results), QString::number(ng),
                                    QString::number(crashes), QString::number(refused)})));
    lines.append(QStringLiteral("latency: from tagging an image (ImageVariantFunc) to its result in zthost's thread"));
    lines.append(QStringLiteral("each stage over the last minute, p50/p99/max ms:"));
    const int64_t now = CLatencyStats::nowUs();
    for (CCameraTally* c : cameras) {
        QStringList stages;
        // Stages are walked by number; one without samples in the last minute shows as "-/-/-".
        for (int stage = 0; stage < CCameraTally::StageCount; ++stage)
            stages.append(QLatin1String(CCameraTally::stageName(stage)) + QLatin1Char(' ')
                          + latencyOf(c->stage(stage).lastMinute(now)).join(QLatin1Char('/')));
        lines.append(QStringLiteral("  %1: %2").arg(c->key(), stages.join(QStringLiteral(", "))));
    }
    // the library's lost records, never counted as results
    QStringList lost;
    for (const CCameraTally* c : cameras) {
        if (c->lostTriggers() > 0 || c->lostImages() > 0)
            lost.append(QStringLiteral("%1 %2 triggers without an image, %3 frames that never came")
                            .arg(c->key())
                            .arg(c->lostTriggers())
                            .arg(c->lostImages()));
    }
    if (!lost.isEmpty())
        lines.append(QStringLiteral("lost: ") + lost.join(QStringLiteral("; ")));
    if (refusedElsewhere > 0)
        lines.append(QStringLiteral("refused: %1 in the total only, from threads that had delivered no image yet")
                         .arg(refusedElsewhere));

    ztMutexLocker lock(m_mutex);
    // The erase needs the old count, so the fields are reset after it. Once they are, a later
    // event or message no longer draws the block again below the summary.
    eraseLocked();
    m_blockLines = 0;
    m_block.clear();
    writeLocked(stdout, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit());
}

// Moves the cursor and clears, but leaves m_block and m_blockLines to the caller, which either
// draws the block again or replaces the fields.
void CStatusPrinter::eraseLocked()
{
    // The count of 0 must not reach the escape sequence: terminals take a climb of 0 as 1 and
    // would erase the line above.
    if (!m_live || m_blockLines == 0)
        return;
    // up to the block's first line, then clear to the end of the screen
    writeLocked(stdout, QByteArray("\x1b[") + QByteArray::number(m_blockLines) + "A\r\x1b[J");
}

void CStatusPrinter::writeLocked(FILE* stream, const QByteArray& text)
{
    // flushed at once: stdout and stderr share the terminal, and a line must
    // not arrive after the block drawn below it
    std::fwrite(text.constData(), 1, size_t(text.size()), stream);
    std::fflush(stream);
}
