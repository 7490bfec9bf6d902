/*
 * Records register reads as samples of eight series plus four fault registers. slt_commEvent keeps
 * only successful reads and stamps their time. addRead turns rising fault bits into marks and
 * gathers measurements into the open sample. close appends that sample to a vector that becomes a
 * ring once it reaches capacity. m_current carries the last known codes and faults from one sample
 * into the next. exportCsv flushes first, then writes every kept sample, oldest first.
 */
#include "TrendModel.h"

#include <QDateTime>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>

#include "Vx7100Units.h"

namespace {

// One bit per series: eight series give 0xFF, the m_pending value at which a sample is complete.
constexpr uint16_t kAllSeries = (1u << TrendModel::kSeries) - 1;
constexpr uint8_t kFaultRegs[4] = {0x17, 0x18, 0x19, 0x1C};
constexpr uint8_t kChannelBits = 0x3F;
constexpr uint8_t kOtBit = 0x01;  // 0x1C bit 0

int faultIndex(uint8_t reg) {
    for (int i = 0; i < 4; ++i)
        if (kFaultRegs[i] == reg) return i;
    return -1;
}

uint8_t faultBits(uint8_t reg, uint8_t value) {
    // For 0x1C only bit 0 counts; the other fault registers use their low six bits, one per
    // channel.
    return reg == 0x1C ? (value & kOtBit) : (value & kChannelBits);
}

int seriesOf(uint8_t reg) {
    // kRegIout1 and the following kChannels - 1 registers map to series 0 upward. Any other
    // register that is not VBSTMON or VSENSE returns -1 and is ignored.
    if (reg >= vx7100::kRegIout1 && reg < vx7100::kRegIout1 + vx7100::kChannels)
        return reg - vx7100::kRegIout1;
    if (reg == vx7100::kRegVbstmon) return TrendModel::kVbstmonSeries;
    if (reg == vx7100::kRegVsense) return TrendModel::kVsenseSeries;
    return -1;
}

}  // namespace

TrendModel::TrendModel(size_t capacity, QObject* parent)
    : QObject(parent),
      m_capacity(capacity ? capacity : 1),
      m_epochStart(QDateTime::currentMSecsSinceEpoch()) {
    m_clock.start();
}

QString TrendModel::seriesName(int series) {
    if (series == kVbstmonSeries) return QStringLiteral("VBSTMON");
    if (series == kVsenseSeries) return QStringLiteral("VSENSE");
    return QStringLiteral("IOUT%1").arg(series + 1);
}

uint8_t TrendModel::seriesRegister(int series) {
    if (series == kVbstmonSeries) return vx7100::kRegVbstmon;
    if (series == kVsenseSeries) return vx7100::kRegVsense;
    return static_cast<uint8_t>(vx7100::kRegIout1 + series);
}

bool TrendModel::isMillivolts(int series) {
    return series == kVbstmonSeries || series == kVsenseSeries;
}

double TrendModel::convert(int series, uint8_t code) {
    if (series == kVbstmonSeries) return vx7100::vbstmonMillivolts(code);
    if (series == kVsenseSeries) return vx7100::vsenseMillivolts(code);
    return vx7100::ioutMilliamps(code);
}

QString TrendModel::faultText(const FaultMark& mark) {
    if (mark.reg == 0x1C) return QStringLiteral("OT");
    QStringList outs;
    for (int ch = 0; ch < vx7100::kChannels; ++ch)
        if (mark.raised & (1u << ch)) outs << QString::number(ch + 1);
    const char* name = mark.reg == 0x17 ? "OPEN" : mark.reg == 0x18 ? "SHORT-GND" : "SHORT-LED";
    return QStringLiteral("%1 OUT%2").arg(QLatin1String(name), outs.join('+'));
}

void TrendModel::slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data,
                               uint8_t commOk) {
    Q_UNUSED(dataSize);
    if (cmd != 0 || !commOk) return;  // register reads that succeeded, nothing else
    // Wall-clock time of the start plus a monotonic clock: a clock set back
    // while recording does not put samples out of order.
    addRead(m_epochStart + m_clock.elapsed(), reg, static_cast<uint8_t>(data));
}

void TrendModel::addRead(qint64 msecs, uint8_t reg, uint8_t value) {
    const int fi = faultIndex(reg);
    if (fi >= 0) {
        // Only bits that go from clear to set make a mark. For example, stored 0x03 and read 0x06
        // give raised 0x04, and clearing bits makes no mark. The whole byte is stored, so the CSV
        // shows every bit.
        const uint8_t before = faultBits(reg, m_current.faults[fi]);
        const uint8_t raised = faultBits(reg, value) & ~before;
        m_current.faults[fi] = value;
        if (raised) {
            // Marks share the sample capacity; the oldest one is dropped to make room.
            if (m_marks.size() >= m_capacity) m_marks.pop_front();
            m_marks.push_back(FaultMark{msecs, reg, raised});
            emit sig_faultMarked(m_marks.back());
        }
        return;
    }
    const int series = seriesOf(reg);
    if (series < 0) return;
    const uint16_t bit = static_cast<uint16_t>(1u << series);
    // A series read a second time before the sample is complete closes the sample first. The
    // repeated read then opens a new sample with its own time stamp.
    if (m_open && (m_pending & bit)) close();
    if (!m_open) {
        m_open = true;
        m_current.msecs = msecs;
    }
    // Series not read in this sweep keep their earlier codes, and known only gains bits until
    // clear().
    m_current.codes[series] = value;
    m_current.known |= bit;
    m_pending |= bit;
    if (m_pending == kAllSeries) close();
}

void TrendModel::flush() {
    if (m_open) close();
}

void TrendModel::close() {
    // Below capacity a sample is appended; at capacity it overwrites the oldest slot and m_head
    // advances. For example, with capacity 3 the fourth close leaves slots holding samples 4, 2, 3
    // with m_head 1.
    if (m_samples.size() < m_capacity) {
        // Grown by hand so the reserve never passes the capacity.
        if (m_samples.size() == m_samples.capacity())
            m_samples.reserve(std::min(m_capacity, std::max<size_t>(1024, 2 * m_samples.size())));
        m_samples.push_back(m_current);
    } else {
        m_samples[m_head] = m_current;
        m_head = (m_head + 1) % m_samples.size();
    }
    m_open = false;
    m_pending = 0;
    ++m_revision;
}

void TrendModel::clear() {
    m_samples.clear();
    // shrink_to_fit gives the memory back; the revision bump tells views the data changed.
    m_samples.shrink_to_fit();
    m_head = 0;
    m_marks.clear();
    m_current = Sample{};
    m_open = false;
    m_pending = 0;
    ++m_revision;
}

QString TrendModel::csvHeader() const {
    QStringList cols{QStringLiteral("time")};
    for (int s = 0; s < kSeries; ++s)
        cols << QStringLiteral("%1_code(0x%2)")
                    .arg(seriesName(s))
                    .arg(seriesRegister(s), 2, 16, QLatin1Char('0'));
    for (int s = 0; s < kSeries; ++s)
        cols << seriesName(s) + (isMillivolts(s) ? QStringLiteral("_mV") : QStringLiteral("_mA"));
    cols << QStringLiteral("OPEN(0x17)") << QStringLiteral("SHORT_GND(0x18)")
         << QStringLiteral("SHORT_LED(0x19)") << QStringLiteral("DIAG1(0x1c)");
    return cols.join(',');
}

// Codes in decimal, values with two decimals and a point whatever the locale
// (the page's "%.2f"), fault registers as 0x.. bit fields. A series never read
// leaves its cells empty.
QString TrendModel::csvRow(const Sample& s) const {
    // Times are written in UTC in ISO 8601 with milliseconds, so the file does not depend on the
    // local time zone.
    QStringList cols{QDateTime::fromMSecsSinceEpoch(s.msecs, Qt::UTC).toString(Qt::ISODateWithMs)};
    for (int i = 0; i < kSeries; ++i)
        cols << ((s.known >> i) & 1 ? QString::number(s.codes[i]) : QString());
    for (int i = 0; i < kSeries; ++i)
        cols << ((s.known >> i) & 1 ? QString::number(convert(i, s.codes[i]), 'f', 2) : QString());
    // Fault columns always print; a register never read shows 0x00 from the zeroed start state.
    for (uint8_t f : s.faults) cols << QStringLiteral("0x%1").arg(f, 2, 16, QLatin1Char('0'));
    return cols.join(',');
}

bool TrendModel::exportCsv(const QString& path, QString* error) {
    flush();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error) *error = file.errorString();
        return false;
    }
    QByteArray chunk = csvHeader().toUtf8() + '\n';
    // Rows are gathered and written whenever the chunk passes 64 KiB, so a full day of samples is
    // never built as one string.
    for (size_t i = 0; i < size(); ++i) {
        chunk += csvRow(at(i)).toUtf8();
        chunk += '\n';
        if (chunk.size() > (1 << 16)) {
            if (file.write(chunk) != chunk.size()) break;
            chunk.clear();
        }
    }
    if (!chunk.isEmpty()) file.write(chunk);
    // commit replaces the target file only on success; otherwise the error text is handed back and
    // false is returned.
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}
