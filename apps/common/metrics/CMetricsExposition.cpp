/*
 * Builds the metrics text by appending to one growing buffer, which text() hands out at the end. A
 * caller begins with family() and follows it with that family's samples, through sample() or
 * histogram(); this order and the validity of the names are the caller's to keep. Label values and
 * help texts pass through escaped() and sample values through number(), so the writing methods
 * just join finished pieces.
 */
#include "CMetricsExposition.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

const char* typeName(CMetricsExposition::Type type)
{
    switch (type) {
    case CMetricsExposition::Counter:
        return "counter";
    case CMetricsExposition::Gauge:
        return "gauge";
    case CMetricsExposition::Histogram:
        return "histogram";
    }
    return "untyped";
}

// Backslash and line feed escaped, and the double quote too where it would
// end a label's value.
QByteArray escaped(const QString& text, bool quote)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above, so none can be taken for a backslash, a quote or a line feed.
    for (const char c : utf8) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '\n')
            out.append("\\n");
        else if (quote && c == '"')
            out.append("\\\"");
        else
            out.append(c);
    }
    return out;
}

} // namespace

bool CMetricsExposition::isName(const QByteArray& name, bool label)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const char c = name.at(i);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!label && c == ':');
        // A digit passes anywhere but in first place: "p2" is a name, "2p" is not.
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    // names that begin with "__" are Prometheus's own
    return !(label && name.startsWith("__"));
}

QByteArray CMetricsExposition::labelValue(const QString& value)
{
    return escaped(value, true);
}

QByteArray CMetricsExposition::helpText(const QString& help)
{
    return escaped(help, false);
}

QByteArray CMetricsExposition::number(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // the shortest digits that read back as value, written out in full
    // between 1e-4 and 1e21, as Prometheus's own clients write a bucket's
    // bound ("0.0001", never "1e-04": a query names it by its text)
    char digits[400];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::scientific);
    int exponent = 0;
    const char* e = std::find(digits, end.ptr, 'e');
    // from_chars accepts a minus sign but no plus, so a plus is stepped over: "2.5e+02" gives 2,
    // "1e-04" gives -4.
    if (e != end.ptr)
        std::from_chars(e + (e[1] == '+' ? 2 : 1), end.ptr, exponent);
    // 250 has exponent 2, so "2.5e+02" is written again as "250"; 1e21 is past the range and stays
    // "1e+21".
    if (exponent >= -4 && exponent < 21)
        end = std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::fixed);
    return QByteArray(digits, int(end.ptr - digits));
}

void CMetricsExposition::family(const QByteArray& name, Type type, const QString& help)
{
    m_text += "# HELP " + name + ' ' + helpText(help) + '\n';
    m_text += "# TYPE " + name + ' ' + typeName(type) + '\n';
}

void CMetricsExposition::labels(const Labels& labels, const QByteArray& extraName, const QByteArray& extraValue)
{
    if (labels.isEmpty() && extraName.isEmpty())
        return;
    m_text += '{';
    bool first = true;
    for (const auto& label : labels) {
        if (!first)
            m_text += ',';
        first = false;
        m_text += label.first + "=\"" + labelValue(label.second) + '"';
    }
    // extraValue goes in unescaped, which suits what histogram() passes: a number's text or
    // "+Inf".
    if (!extraName.isEmpty())
        m_text += (first ? "" : ",") + extraName + "=\"" + extraValue + '"';
    m_text += '}';
}

void CMetricsExposition::sample(const QByteArray& name, const Labels& labelList, double value)
{
    m_text += name;
    labels(labelList);
    m_text += ' ' + number(value) + '\n';
}

void CMetricsExposition::histogram(const QByteArray& name, const Labels& labelList,
                                   const std::vector<std::pair<double, uint64_t>>& buckets, double sum,
                                   uint64_t count)
{
    const QByteArray bucket = name + "_bucket";
    for (const auto& [bound, cumulative] : buckets) {
        m_text += bucket;
        labels(labelList, "le", number(bound));
        m_text += ' ' + number(double(cumulative)) + '\n';
    }
    // The last bucket takes count itself, so it agrees with the _count sample below. With buckets
    // (0.001, 3) and (0.005, 7) and a count of 8, the lines read 3, 7 and 8: one value lay above
    // the highest bound.
    m_text += bucket;
    labels(labelList, "le", "+Inf");
    m_text += ' ' + number(double(count)) + '\n';
    sample(name + "_sum", labelList, sum);
    sample(name + "_count", labelList, double(count));
}
