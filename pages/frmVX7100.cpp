/*
 * Runs the VX7100 control page, where checkboxes, combo boxes, on-time edits and the ISET slider
 * each turn a user action into a register value and send it through writeAndReadBack. Register
 * values coming back repaint the controls through updateFromRegister. Writes start from the
 * SystemManager's register cache, so only the bits or field being changed differ from what was
 * last read. writeAndReadBack pauses the shared auto-read timer, emits sig_writeRegister and then
 * sig_readRegister, and relies on both being handled before the emits return; meanwhile the
 * constructor's direct connection to sig_commEvent records the write's outcome in m_writeWatch. In
 * demo mode the cache takes the device's place throughout.
 */
#include "frmVX7100.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

#include "AppValues.h"
#include "CommandText.h"
#include "DeviceAccess.h"
#include "SystemManager.h"
#include "Vx7100Units.h"
#include "frmMainPage.h"
#include "ui_frmVX7100.h"

namespace {

constexpr uint8_t kRegDevId = 0x00;
constexpr uint8_t kRegRevId = 0x01;
constexpr uint8_t kRegConfig = 0x02;  // bit 5: PEC enable
// Bit 5 of register 0x02 switches PEC; writeAndReadBack and on_cb_PEC_EN_clicked keep AppValues'
// PEC flag in step with it.
constexpr int kPecBit = 5;
constexpr uint8_t kRegDimming = 0x03;
constexpr uint8_t kRegTonShared56 = 0x12;
constexpr uint8_t kRegSpread = 0x13;
constexpr uint8_t kRegOutputs = 0x14;
constexpr uint8_t kRegFade = 0x15;
constexpr uint8_t kRegMask1 = 0x1A;
constexpr uint8_t kRegMask2 = 0x1B;
constexpr uint8_t kRegMismatchDis = 0x20;
constexpr uint8_t kRegDiag2 = 0x1D;  // bit 6: PEC_ERR

// ISET codes a page step moves (the slider's own page step is 0, so it moves nothing itself).
constexpr int kPageStepCodes = 4;

// A refused on-time entry is marked until it is edited into a valid one.
constexpr char kRefusedStyle[] = "QLineEdit { background-color: #ffd6d6; border-color: #c00000; }";

// Bit n of value as a bool, e.g. bit(0x20, 5) is true.
bool bit(uint8_t value, int n) {
    return (value >> n) & 1;
}

void showBit(QCheckBox* box, uint8_t value, int n) {
    // setChecked does not emit clicked: an update never causes a write.
    box->setChecked(bit(value, n));
}

}  // namespace

frmVX7100::frmVX7100(QWidget* parent)
    : QWidget(parent), ui(new Ui::frmVX7100), m_sm(SystemManager::instance()) {
    ui->setupUi(this);
    // Lamps show state only: clicks must not toggle them.
    for (QCheckBox* lamp : findChildren<QCheckBox*>()) {
        // Only children whose names start with ind_ become lamps; every other checkbox stays
        // clickable.
        if (!lamp->objectName().startsWith("ind_")) continue;
        lamp->setAttribute(Qt::WA_TransparentForMouseEvents);
        lamp->setFocusPolicy(Qt::NoFocus);
    }
    // The write result the page needs for the on-time sequence comes back as
    // the write's event; no event means the request was kept without a
    // transfer (demo mode).
    connect(
        m_sm, &SystemManager::sig_commEvent, this,
        [this](uint8_t cmd, uint8_t reg, uint8_t, uint32_t, uint8_t ok) {
            // Only a register write to the watched register, while the watch is active, is
            // recorded; events for other registers leave it unchanged.
            if (cmd == kCommRegisterWrite && m_writeWatch.active && reg == m_writeWatch.reg) {
                m_writeWatch.seen = true;
                m_writeWatch.ok = ok != 0;
            }
        },
        Qt::DirectConnection);
}

frmVX7100::~frmVX7100() {
    delete ui;
}

// ---- Writes ------------------------------------------------------------------

bool frmVX7100::writeAndReadBack(uint8_t reg, uint8_t value) {
    // Pause the auto-read so the write and its read-back never fall inside a
    // read-all; the next read-all still comes when it was due.
    QTimer* timer = frmMainPage::autoReadTimer();
    // Only a timer that was running is paused and restarted; a stopped auto-read stays stopped.
    const bool paused = timer->isActive();
    QDeadlineTimer due;
    if (paused) {
        // The deadline keeps counting during the transfers, so the time they take comes off the
        // remaining wait.
        due.setRemainingTime(timer->remainingTime());
        timer->stop();
    }

    // In demo mode the cache stands in for the device: the write lands there
    // (frmMainPage sends nothing) and the read-back shows it.
    if (AppValues::demoMode()) m_sm->setCachedValue(reg, value);
    // PEC mode as it was before the write, compared below with the bit in the value written.
    const bool pecBefore = AppValues::pecEnabled();
    // Armed before the emit so that the write's event, which arrives during it, is caught.
    m_writeWatch = {true, reg, false, false};
    emit sig_writeRegister(reg, value);
    // ok is consulted only when an event was seen; an event with ok == 0 is the only way a write
    // counts as refused.
    const bool written = !m_writeWatch.seen || m_writeWatch.ok;
    m_writeWatch.active = false;

    // The write went out in the old PEC mode; the read-back uses the new one,
    // unless the device did not take the write and so stays in the old mode.
    if (reg == kRegConfig && written) {
        // For example, writing 0x20 to register 0x02 sets bit 5, so PEC is on for the read-back.
        const bool pecAfter = bit(value, kPecBit);
        if (pecBefore != pecAfter) AppValues::setPecEnabled(pecAfter);
    }
    emit sig_readRegister(reg);
    if (!written) {
        // The clicked control shows the value the device was not given: show
        // what the device holds as far as known (the read-back refreshed the
        // cache if it could) and say why.
        updateFromRegister(reg, m_sm->cachedValue(reg));
        emit sig_statusMessage(
            QStringLiteral("Register %1 not written: the device did not take the write.")
                .arg(QString::asprintf("0x%02X", reg)));
    }

    if (paused) {
        // The timer's next tick restores the full period.
        timer->start(static_cast<int>(qMax<qint64>(0, due.remainingTime())));
    }
    // setOnTime uses this result to stop its three-register sequence.
    return written;
}

void frmVX7100::writeBit(uint8_t reg, int n, bool set) {
    // Starting from the cache keeps every other bit as last read: a cached 0x05 with bit 1 set
    // writes 0x07.
    uint8_t v = m_sm->cachedValue(reg);
    if (set)
        v |= uint8_t(1u << n);
    else
        v &= uint8_t(~(1u << n));
    writeAndReadBack(reg, v);
}

void frmVX7100::writeField(uint8_t reg, uint8_t mask, int shift, int field) {
    const uint8_t v = m_sm->cachedValue(reg);
    // The field is masked after shifting, so an oversized field cannot spill into other bits:
    // cached 0xB5, mask 0x70, shift 4 and field 2 give 0x85 | 0x20 = 0xA5.
    writeAndReadBack(reg, uint8_t((v & ~mask) | ((field << shift) & mask)));
}

// ---- Bit controls ------------------------------------------------------------------

void frmVX7100::on_cb_PSEN_clicked(bool checked) {
    // Register 0x02's checkboxes take bits 0..5, from cb_PSEN at bit 0 to cb_PEC_EN at bit 5, the
    // same order updateFromRegister reads them back in.
    writeBit(kRegConfig, 0, checked);
}
void frmVX7100::on_cb_ENA_clicked(bool checked) {
    writeBit(kRegConfig, 1, checked);
}
void frmVX7100::on_cb_FAST_SS_clicked(bool checked) {
    writeBit(kRegConfig, 2, checked);
}
void frmVX7100::on_cb_BSTFORCE_clicked(bool checked) {
    writeBit(kRegConfig, 3, checked);
}
void frmVX7100::on_cb_BL_ILIM_clicked(bool checked) {
    writeBit(kRegConfig, 4, checked);
}
void frmVX7100::on_cb_PEC_EN_clicked(bool checked) {
    writeBit(kRegConfig, kPecBit, checked);
    // The read-back refreshed the cache: PEC follows what the device holds.
    AppValues::setPecEnabled(bit(m_sm->cachedValue(kRegConfig), kPecBit));
}
void frmVX7100::on_cb_HDIM_clicked(bool checked) {
    writeBit(kRegDimming, 2, checked);
}
void frmVX7100::on_cb_DIM_EXT_clicked(bool checked) {
    writeBit(kRegDimming, 3, checked);
}
void frmVX7100::on_cb_DIS_INS_SD_clicked(bool checked) {
    writeBit(kRegDimming, 4, checked);
}
void frmVX7100::on_cb_TON_MASTER_clicked(bool checked) {
    // Bit 4 of register 0x12, which also holds the low on-time bits of channels 5 and 6 at bits
    // 0..1 and 2..3.
    writeBit(kRegTonShared56, 4, checked);
}
void frmVX7100::on_cb_SSL_clicked(bool checked) {
    writeBit(kRegSpread, 2, checked);
}
void frmVX7100::on_cb_SS_OFF_clicked(bool checked) {
    writeBit(kRegSpread, 3, checked);
}
void frmVX7100::on_cb_MM_MODE_clicked(bool checked) {
    writeBit(kRegSpread, 7, checked);
}
void frmVX7100::on_cb_DIS2_clicked(bool checked) {
    // DIS2..DIS6 take bits 0..4 of register 0x14, then CP_DIS bit 5 and SLDET_dis bit 6.
    writeBit(kRegOutputs, 0, checked);
}
void frmVX7100::on_cb_DIS3_clicked(bool checked) {
    writeBit(kRegOutputs, 1, checked);
}
void frmVX7100::on_cb_DIS4_clicked(bool checked) {
    writeBit(kRegOutputs, 2, checked);
}
void frmVX7100::on_cb_DIS5_clicked(bool checked) {
    writeBit(kRegOutputs, 3, checked);
}
void frmVX7100::on_cb_DIS6_clicked(bool checked) {
    writeBit(kRegOutputs, 4, checked);
}
void frmVX7100::on_cb_CP_DIS_clicked(bool checked) {
    writeBit(kRegOutputs, 5, checked);
}
void frmVX7100::on_cb_SLDET_dis_clicked(bool checked) {
    writeBit(kRegOutputs, 6, checked);
}
void frmVX7100::on_cb_FADE_IN_OUT_clicked(bool checked) {
    writeBit(kRegFade, 3, checked);
}
void frmVX7100::on_cb_FADE_GAIN_clicked(bool checked) {
    writeBit(kRegFade, 4, checked);
}
void frmVX7100::on_cb_SLMASK_clicked(bool checked) {
    writeBit(kRegMask1, 0, checked);
}
void frmVX7100::on_cb_OTWMASK_clicked(bool checked) {
    writeBit(kRegMask1, 1, checked);
}
void frmVX7100::on_cb_SGMASK_clicked(bool checked) {
    writeBit(kRegMask1, 2, checked);
}
void frmVX7100::on_cb_OMASK_clicked(bool checked) {
    writeBit(kRegMask1, 3, checked);
}
void frmVX7100::on_cb_BSTUVMASK_clicked(bool checked) {
    writeBit(kRegMask1, 4, checked);
}
void frmVX7100::on_cb_I_MM_MASK_clicked(bool checked) {
    writeBit(kRegMask2, 4, checked);
}
void frmVX7100::on_cb_BATT_UV_MASK_clicked(bool checked) {
    writeBit(kRegMask2, 5, checked);
}
void frmVX7100::on_cb_PEC_ERR_MASK_clicked(bool checked) {
    writeBit(kRegMask2, 6, checked);
}
void frmVX7100::on_cb_TON_MM_MASK_clicked(bool checked) {
    writeBit(kRegMask2, 7, checked);
}
void frmVX7100::on_cb_TON1_MM_dis_clicked(bool checked) {
    // One disable bit per channel at bits 0..5, then TON_MM_dis at bit 6 and I_MM_dis at bit 7.
    writeBit(kRegMismatchDis, 0, checked);
}
void frmVX7100::on_cb_TON2_MM_dis_clicked(bool checked) {
    writeBit(kRegMismatchDis, 1, checked);
}
void frmVX7100::on_cb_TON3_MM_dis_clicked(bool checked) {
    writeBit(kRegMismatchDis, 2, checked);
}
void frmVX7100::on_cb_TON4_MM_dis_clicked(bool checked) {
    writeBit(kRegMismatchDis, 3, checked);
}
void frmVX7100::on_cb_TON5_MM_dis_clicked(bool checked) {
    writeBit(kRegMismatchDis, 4, checked);
}
void frmVX7100::on_cb_TON6_MM_dis_clicked(bool checked) {
    writeBit(kRegMismatchDis, 5, checked);
}
void frmVX7100::on_cb_TON_MM_dis_clicked(bool checked) {
    writeBit(kRegMismatchDis, 6, checked);
}
void frmVX7100::on_cb_I_MM_dis_clicked(bool checked) {
    writeBit(kRegMismatchDis, 7, checked);
}

// ---- Selection boxes ------------------------------------------------------------------

void frmVX7100::on_comboBox_HDIM_THRH_activated(int index) {
    // The combo index is written as the field code: index 2 puts 2 into bits 1..0, so the item
    // order must follow the codes.
    writeField(kRegDimming, 0x03, 0, index);
}
void frmVX7100::on_comboBox_FPWM_activated(int index) {
    // Index 0..7 goes to bits 6..4; the mask keeps any higher bits of the index out of the
    // register.
    writeField(kRegSpread, 0x70, 4, index);
}
void frmVX7100::on_comboBox_SLEDT_activated(int index) {
    writeField(kRegSpread, 0x03, 0, index);
}
void frmVX7100::on_comboBox_TDIM_activated(int index) {
    writeField(kRegFade, 0x07, 0, index);
}

// ---- On-times ---------------------------------------------------------------------------

QLineEdit* frmVX7100::onTimeEdit(int channel) const {
    // channel is 1-based and must be 1..6.
    QLineEdit* edits[] = {ui->lineEdit_TON1, ui->lineEdit_TON2, ui->lineEdit_TON3,
                          ui->lineEdit_TON4, ui->lineEdit_TON5, ui->lineEdit_TON6};
    return edits[channel - 1];
}

QLabel* frmVX7100::onTimeLabel(int channel) const {
    QLabel* labels[] = {ui->label_TON1, ui->label_TON2, ui->label_TON3,
                        ui->label_TON4, ui->label_TON5, ui->label_TON6};
    return labels[channel - 1];
}

void frmVX7100::onTimeEdited(int channel, const QString& text) {
    // Text that is no number shows 0; the entry is not checked until it is set.
    uint32_t units = 0;
    // The label follows each keystroke: "1026" shows 51,300 nanoseconds.
    if (!parseDecValue(text, units)) units = 0;
    onTimeLabel(channel)->setText(vx7100::nanosecondsNumber(units));
    uint32_t valid = 0;
    // Checked against kMaxOnTime; only a valid entry clears a refused marking, so an entry that is
    // still invalid stays marked.
    if (parseDecValue(text, valid, vx7100::kMaxOnTime))
        onTimeEdit(channel)->setStyleSheet(QString());
}

void frmVX7100::setOnTime(int channel) {
    QLineEdit* edit = onTimeEdit(channel);
    const QString name = QStringLiteral("TON%1").arg(channel);
    uint32_t units = 0;
    // With the limit, parseDecValue refuses text that is not a number or that exceeds 262143.
    if (!parseDecValue(edit->text(), units, vx7100::kMaxOnTime)) {
        // A typo must not reach the LEDs as 0 or as a wrapped value.
        edit->setStyleSheet(kRefusedStyle);
        emit sig_statusMessage(QStringLiteral("%1 not set: \"%2\" is not a whole number of 50 ns "
                                              "units from 0 to %3.")
                                   .arg(name, edit->text().left(24))
                                   .arg(vx7100::kMaxOnTime));
        return;
    }
    edit->setStyleSheet(QString());

    // For example, 1035 units give the bytes 1, 2 and 3.
    const vx7100::OnTimeBytes bytes = vx7100::splitOnTime(units);
    const vx7100::OnTimeRegisters regs = vx7100::onTimeRegisters(channel);
    // Only the channel's two bits change: channel 2 has shift 2, so a cached 0xFF with low 1
    // becomes (0xFF & ~0x0C) | 0x04 = 0xF7.
    const uint8_t shared = uint8_t((m_sm->cachedValue(regs.shared) & ~(3u << regs.shift)) |
                                   (uint32_t(bytes.low) << regs.shift));
    // Written high, middle, then shared; the shared value was computed from the cache before any
    // of these writes.
    const std::pair<uint8_t, uint8_t> writes[] = {
        {regs.high, bytes.high}, {regs.middle, bytes.middle}, {regs.shared, shared}};
    for (const auto& [reg, value] : writes) {
        // Stop at the first failure: the rest would leave a mixed on-time.
        if (!writeAndReadBack(reg, value)) {
            emit sig_statusMessage(
                QStringLiteral("%1 not set: writing register %2 failed; the registers after "
                               "it were not written.")
                    .arg(name, QString::asprintf("0x%02X", reg)));
            return;
        }
    }
}

void frmVX7100::on_lineEdit_TON1_textEdited(QString arg1) {
    // textEdited comes only from typing, so text set by the program does not pass through here.
    onTimeEdited(1, arg1);
}
void frmVX7100::on_lineEdit_TON2_textEdited(QString arg1) {
    onTimeEdited(2, arg1);
}
void frmVX7100::on_lineEdit_TON3_textEdited(QString arg1) {
    onTimeEdited(3, arg1);
}
void frmVX7100::on_lineEdit_TON4_textEdited(QString arg1) {
    onTimeEdited(4, arg1);
}
void frmVX7100::on_lineEdit_TON5_textEdited(QString arg1) {
    onTimeEdited(5, arg1);
}
void frmVX7100::on_lineEdit_TON6_textEdited(QString arg1) {
    onTimeEdited(6, arg1);
}
void frmVX7100::on_pushButton_TON1_clicked() {
    // The on-time reaches the device only on the button, never on a keystroke.
    setOnTime(1);
}
void frmVX7100::on_pushButton_TON2_clicked() {
    setOnTime(2);
}
void frmVX7100::on_pushButton_TON3_clicked() {
    setOnTime(3);
}
void frmVX7100::on_pushButton_TON4_clicked() {
    setOnTime(4);
}
void frmVX7100::on_pushButton_TON5_clicked() {
    setOnTime(5);
}
void frmVX7100::on_pushButton_TON6_clicked() {
    setOnTime(6);
}

// ---- ISET slider ------------------------------------------------------------------------

void frmVX7100::showIset(int code) {
    // The whole code is converted: code 10 shows "49.5".
    ui->label_ISET_value->setText(vx7100::isetText(static_cast<uint8_t>(code)));
}

// Keyboard and click steps arrive here with the action still pending, so the new code is computed
// from the action rather than read from the slider.
void frmVX7100::on_horizontalSlider_ISET_actionTriggered(int action) {
    QSlider* slider = ui->horizontalSlider_ISET;
    int code = slider->value();
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            code += 1;
            break;
        case QAbstractSlider::SliderSingleStepSub:
            code -= 1;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            code += kPageStepCodes;
            break;
        case QAbstractSlider::SliderPageStepSub:
            code -= kPageStepCodes;
            break;
        // Drags and other actions write nothing here; the release handler writes the final
        // position.
        default:
            return;
    }
    // For example, at 125 a page step up gives 129, which is then bounded to the slider's maximum.
    code = qBound(slider->minimum(), code, slider->maximum());
    {
        // Blocking keeps valueChanged from firing for this programmatic set.
        const QSignalBlocker quiet(slider);
        slider->setValue(code);
    }
    showIset(code);
    // A step writes at once, without read-back and with the auto-read running,
    // so holding an arrow key sweeps the current smoothly.
    if (AppValues::demoMode())
        m_sm->setCachedValue(vx7100::kRegIset, static_cast<uint32_t>(code));
    else if (!writeRegisterSized(vx7100::kRegIset, 8, static_cast<uint32_t>(code),
                                 AppValues::pecEnabled() ? 1 : 0)) {
        // The slider must not claim a current the chip does not have.
        const int known = static_cast<int>(m_sm->cachedValue(vx7100::kRegIset) & 0xFF);
        {
            const QSignalBlocker quiet(slider);
            slider->setValue(known);
        }
        showIset(known);
        emit sig_statusMessage(QStringLiteral("ISET not set: writing register %1 failed.")
                                   .arg(QString::asprintf("0x%02X", vx7100::kRegIset)));
    }
}

void frmVX7100::on_horizontalSlider_ISET_valueChanged(int value) {
    // Keeps the label in step with the handle during a drag, before anything is written.
    showIset(value);
}

void frmVX7100::on_horizontalSlider_ISET_sliderReleased() {
    // A drag writes once, on release, with a read-back and with the auto-read paused.
    writeAndReadBack(vx7100::kRegIset,
                     static_cast<uint8_t>(ui->horizontalSlider_ISET->sliderPosition() & 0xFF));
}

// ---- Updates from the device -----------------------------------------------------------

void frmVX7100::slt_commEvent(uint8_t cmd, uint8_t reg, uint8_t, uint32_t data, uint8_t commOk) {
    // Only register transfers carry register values; GPIO and other events
    // must not repaint the register controls.
    if (cmd != kCommRegisterRead && cmd != kCommRegisterWrite) return;
    // Register values sit in the low byte of data.
    uint8_t value = static_cast<uint8_t>(data);
    if (AppValues::demoMode()) {
        // In demo mode the cache is the device.
        if (cmd == kCommRegisterWrite) m_sm->setCachedValue(reg, value);
        // A demo read shows the cached value rather than the event's data.
        if (cmd == kCommRegisterRead) value = m_sm->cachedValue(reg);
        updateFromRegister(reg, value);
        return;
    }
    // A page write is followed by its read-back, which updates the page.
    if (cmd == kCommRegisterRead && commOk) updateFromRegister(reg, value);
}

void frmVX7100::slt_updatePECERRwidget(uint8_t value) {
    // Bit 6 matches the position of ind_PEC_ERR in register 0x1D's lamp list.
    showBit(ui->ind_PEC_ERR, value, 6);
}

void frmVX7100::updateFromRegister(uint8_t reg, uint8_t value) {
    // Boxes map to consecutive bits from bit 0: for register 0x02, cb_PSEN shows bit 0 and
    // cb_PEC_EN bit 5.
    auto bits = [&](std::initializer_list<QCheckBox*> boxes) {
        int n = 0;
        for (QCheckBox* box : boxes) showBit(box, value, n++);
    };
    switch (reg) {
        case kRegDevId:
            emit sig_devID(value);
            break;
        case kRegRevId:
            emit sig_revID(value);
            break;
        case kRegConfig:
            bits({ui->cb_PSEN, ui->cb_ENA, ui->cb_FAST_SS, ui->cb_BSTFORCE, ui->cb_BL_ILIM,
                  ui->cb_PEC_EN});
            break;
        case kRegDimming:
            showBit(ui->cb_DIS_INS_SD, value, 4);
            showBit(ui->cb_DIM_EXT, value, 3);
            showBit(ui->cb_HDIM, value, 2);
            // The field value becomes the combo index, the same mapping its write uses.
            ui->comboBox_HDIM_THRH->setCurrentIndex(value & 3);
            break;
        case vx7100::kRegIset: {
            // An auto-read during a drag must not pull the handle back: the
            // release writes where the user let go.
            if (ui->horizontalSlider_ISET->isSliderDown()) break;
            const QSignalBlocker quiet(ui->horizontalSlider_ISET);
            ui->horizontalSlider_ISET->setValue(value);  // the slider keeps it within 0..127
            showIset(value);                             // ... the label shows the whole byte
            break;
        }
        case kRegTonShared56:
            showBit(ui->cb_TON_MASTER, value, 4);
            break;
        case kRegSpread:
            showBit(ui->cb_MM_MODE, value, 7);
            showBit(ui->cb_SS_OFF, value, 3);
            showBit(ui->cb_SSL, value, 2);
            // Bits 6..4 select the FPWM item and bits 1..0 the SLEDT item.
            ui->comboBox_FPWM->setCurrentIndex((value >> 4) & 7);
            ui->comboBox_SLEDT->setCurrentIndex(value & 3);
            break;
        case kRegOutputs:
            bits({ui->cb_DIS2, ui->cb_DIS3, ui->cb_DIS4, ui->cb_DIS5, ui->cb_DIS6, ui->cb_CP_DIS,
                  ui->cb_SLDET_dis});
            break;
        case kRegFade:
            showBit(ui->cb_FADE_GAIN, value, 4);
            showBit(ui->cb_FADE_IN_OUT, value, 3);
            ui->comboBox_TDIM->setCurrentIndex(value & 7);
            break;
        case 0x16:
            bits({ui->ind_lo_dim1, ui->ind_lo_dim2, ui->ind_lo_dim3, ui->ind_lo_dim4,
                  ui->ind_lo_dim5, ui->ind_lo_dim6});
            break;
        case 0x17:
            bits({ui->ind_open_1, ui->ind_open_2, ui->ind_open_3, ui->ind_open_4, ui->ind_open_5,
                  ui->ind_open_6});
            break;
        case 0x18:
            bits({ui->ind_shortgnd_1, ui->ind_shortgnd_2, ui->ind_shortgnd_3, ui->ind_shortgnd_4,
                  ui->ind_shortgnd_5, ui->ind_shortgnd_6});
            break;
        case 0x19:
            bits({ui->ind_shortled_1, ui->ind_shortled_2, ui->ind_shortled_3, ui->ind_shortled_4,
                  ui->ind_shortled_5, ui->ind_shortled_6});
            break;
        case kRegMask1:
            bits({ui->cb_SLMASK, ui->cb_OTWMASK, ui->cb_SGMASK, ui->cb_OMASK, ui->cb_BSTUVMASK});
            break;
        case kRegMask2:
            showBit(ui->cb_I_MM_MASK, value, 4);
            showBit(ui->cb_BATT_UV_MASK, value, 5);
            showBit(ui->cb_PEC_ERR_MASK, value, 6);
            showBit(ui->cb_TON_MM_MASK, value, 7);
            break;
        case 0x1C:
            bits({ui->ind_OT, ui->ind_OTW, ui->ind_HW_RST, ui->ind_BSTOV, ui->ind_BSTUV,
                  ui->ind_IREFOOR, ui->ind_ISETOOR, ui->ind_RTOOR});
            break;
        case kRegDiag2:
            bits({ui->ind_ISNS_SD, ui->ind_NV_FLT, ui->ind_VREFOOR, ui->ind_V5OOR, ui->ind_CLK_ERR,
                  ui->ind_BATT_UV, ui->ind_PEC_ERR, ui->ind_V18OOR});
            break;
        case 0x1E:
            bits({ui->ind_I_MM1, ui->ind_I_MM2, ui->ind_I_MM3, ui->ind_I_MM4, ui->ind_I_MM5,
                  ui->ind_I_MM6});
            break;
        case 0x1F:
            bits({ui->ind_TON1_MM, ui->ind_TON2_MM, ui->ind_TON3_MM, ui->ind_TON4_MM,
                  ui->ind_TON5_MM, ui->ind_TON6_MM});
            break;
        case kRegMismatchDis:
            bits({ui->cb_TON1_MM_dis, ui->cb_TON2_MM_dis, ui->cb_TON3_MM_dis, ui->cb_TON4_MM_dis,
                  ui->cb_TON5_MM_dis, ui->cb_TON6_MM_dis, ui->cb_TON_MM_dis, ui->cb_I_MM_dis});
            break;
        case vx7100::kRegVbstmon:
            ui->label_VBSTMON->setText(vx7100::vbstmonText(value));
            break;
        case vx7100::kRegVsense:
            ui->label_VSENSE->setText(vx7100::vsenseText(value));
            break;
        default:
            // IOUT registers 0x22..0x27 map to channels 1..6: register 0x24 fills label_IOUT3.
            if (reg >= vx7100::kRegIout1 && reg < vx7100::kRegIout1 + vx7100::kChannels) {
                QLabel* iout[] = {ui->label_IOUT1, ui->label_IOUT2, ui->label_IOUT3,
                                  ui->label_IOUT4, ui->label_IOUT5, ui->label_IOUT6};
                iout[reg - vx7100::kRegIout1]->setText(vx7100::ioutText(value));
            }
            break;
    }
}

// ---- DIM timing, demo defaults ----------------------------------------------------------

void frmVX7100::readDimTime(uint8_t first, QLabel* label) {
    // The reads are carried out while the signals are emitted, so the cache
    // holds the fresh values afterwards.
    for (uint8_t r = first; r < first + 3; ++r) emit sig_readRegister(r);
    const uint32_t units = vx7100::joinOnTime(
        m_sm->cachedValue(first), m_sm->cachedValue(first + 1), m_sm->cachedValue(first + 2));
    // For example, 1035 units show as "51,750 ns" in a locale that groups with commas.
    label->setText(vx7100::nanosecondsText(units));
}

void frmVX7100::readDimTon() {
    // The DIM on-time count comes from registers 0x29..0x2B.
    readDimTime(vx7100::kRegDimTon, ui->label_DIM_TON);
}

void frmVX7100::readDimFreq() {
    // The DIM frequency count comes from 0x2C..0x2E and is shown in the same nanosecond form.
    readDimTime(vx7100::kRegDimFreq, ui->label_DIM_F);
}

void frmVX7100::loadDemoDefaults() {
    // One entry per register 0x00..0x2E; registers not assigned below stay 0.
    uint8_t defaults[0x2F] = {};
    defaults[0x00] = 0x61;
    defaults[0x01] = defaults[0x02] = 0x01;
    defaults[0x03] = defaults[0x04] = 0x08;
    // Registers 0x05..0x11 all get the same value.
    for (int r = 0x05; r <= 0x11; ++r) defaults[r] = 0xFF;
    defaults[0x12] = 0x0F;
    defaults[0x13] = 0x10;
    defaults[0x1A] = 0x02;
    // Every register's cache entry is overwritten, so no value from an earlier device or session
    // remains.
    for (int r = 0; r < 0x2F; ++r) m_sm->setCachedValue(r, defaults[r]);
    // Registers 0x05..0x11 and 0x29..0x2E are only cached, because updateFromRegister has no case
    // for them.
    for (int r = 0x00; r <= 0x04; ++r) updateFromRegister(uint8_t(r), defaults[r]);
    for (int r = 0x12; r <= 0x28; ++r) updateFromRegister(uint8_t(r), defaults[r]);
}
