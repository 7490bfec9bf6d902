// The measured values over time: IOUT1..IOUT6, VBSTMON and VSENSE taken from
// the facade's successful register-read events, with the fault bits (OPEN,
// SHORT-GND, SHORT-LED, OT) that rose along the way. Widget-free (Qt Core
// only), so the Trends tab, tests and headless tools share one recorder.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

class TrendModel : public QObject {
    Q_OBJECT
  public:
    // The recorded series, in this order: IOUT1..IOUT6 (mA), VBSTMON, VSENSE (mV).
    static constexpr int kSeries = 8;
    static constexpr int kVbstmonSeries = 6;
    static constexpr int kVsenseSeries = 7;
    // 24 hours at a 100 ms period.
    static constexpr size_t kDefaultCapacity = 24u * 3600u * 10u;

    struct Sample {
        qint64 msecs = 0;                      // since the epoch, UTC
        std::array<uint8_t, kSeries> codes{};  // last known code of each series
        uint16_t known = 0;                    // bit n: series n has been read at least once
        std::array<uint8_t, 4> faults{};       // 0x17, 0x18, 0x19, 0x1C as last read
    };
    struct FaultMark {
        qint64 msecs = 0;
        uint8_t reg = 0;     // 0x17 OPEN, 0x18 SHORT-GND, 0x19 SHORT-LED, 0x1C OT
        uint8_t raised = 0;  // the bits that went from clear to set
    };

    explicit TrendModel(size_t capacity = kDefaultCapacity, QObject* parent = nullptr);

    static QString seriesName(int series);  // "IOUT1" ... "VBSTMON", "VSENSE"
    static uint8_t seriesRegister(int series);
    static bool isMillivolts(int series);
    // The value of a code in the series' unit, by the device page's formulas.
    static double convert(int series, uint8_t code);
    // "OPEN OUT3", "SHORT-GND OUT1+2", "OT".
    static QString faultText(const FaultMark& mark);

    // A register read at `msecs`. Reads of one sweep (auto-read, Read All)
    // gather in one sample; a sample is closed when all measured registers are
    // in, or when a register it already holds is read again.
    void addRead(qint64 msecs, uint8_t reg, uint8_t value);
    // Closes the sample being gathered, if any (before an export, say).
    void flush();
    void clear();

    size_t capacity() const { return m_capacity; }
    size_t size() const { return m_samples.size(); }
    // Memory held for samples: never more than the capacity.
    size_t reserved() const { return m_samples.capacity(); }
    // i = 0 is the oldest sample kept.
    const Sample& at(size_t i) const { return m_samples[(m_head + i) % m_samples.size()]; }
    const std::deque<FaultMark>& faultMarks() const { return m_marks; }
    // Number of samples closed so far, dropped ones included: a cheap change
    // counter for views.
    quint64 revision() const { return m_revision; }

    // CSV of every sample kept: time stamp (ISO 8601 UTC, ms), the eight
    // register codes, the converted values, the four fault registers.
    QString csvHeader() const;
    QString csvRow(const Sample& s) const;
    // Written through QSaveFile: the file is replaced whole or not at all.
    bool exportCsv(const QString& path, QString* error = nullptr);

  public slots:
    // Connect to SystemManager::sig_commEvent; only successful reads count.
    void slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t dataSize, uint32_t data, uint8_t commOk);

  signals:
    void sig_faultMarked(const TrendModel::FaultMark& mark);

  private:
    void close();

    size_t m_capacity;
    std::vector<Sample> m_samples;  // a ring once full: m_head is the oldest
    size_t m_head = 0;
    std::deque<FaultMark> m_marks;  // bounded by the same capacity
    Sample m_current;               // the state as last read
    uint16_t m_pending = 0;         // series read since the last close
    uint8_t m_pendingFaults = 0;
    bool m_open = false;
    quint64 m_revision = 0;
    qint64 m_epochStart;
    QElapsedTimer m_clock;
};
