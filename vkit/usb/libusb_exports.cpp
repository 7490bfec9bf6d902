// A stand-in for libusb-1.0 (soname libusb-1.0.so.0) whose bus holds the
// virtual kit's FTDI devices, so that the system's libftdi1, and
// libtarn_ftdi.so on top of it, run against the simulated boards. Tests put
// its folder first in LD_LIBRARY_PATH; libftdi1 then binds to it.
//
// The devices come from VKIT_DEVICES (kinds and options as for
// libvkit_ftd2xx.so, plus access=denied), VKIT_LATENCY_MS and VKIT_STATE_DIR,
// read at the first libusb_init. Only what libftdi1 and libtarn_ftdi.so call
// is here; transfers complete at once (asynchronous ones at the next event
// handling call).
#include <libusb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/LinkFaults.h"
#include "common/Options.h"
#include "usb/FtdiUsbDevice.h"

// C linkage keeps these entry points unmangled, and default visibility exports them from the
// shared object even when the build hides symbols by default.
#define VKIT_USB_EXPORT extern "C" __attribute__((visibility("default")))

using vkit::FtdiUsbDevice;

// The context holds only the queue of finished asynchronous transfers. Submission pushes onto the
// default context's queue, whatever context the caller holds, so contexts made by libusb_init stay
// empty and event handling drains the default one.
struct libusb_context {
    std::deque<libusb_transfer*> completed;  // submitted transfers awaiting their callback
};

// A device-list entry shares ownership of the bus device, so the entry stays usable after Present
// replaces that device on replug. refs starts at 1 for the list's reference, each open handle adds
// one, and libusb_unref_device deletes the entry at zero.
struct libusb_device {
    std::shared_ptr<FtdiUsbDevice> device;
    int refs = 1;
};

// An open handle. claimed records whether this handle holds the interface, because Claim keys
// ownership by the handle's address.
struct libusb_device_handle {
    libusb_device* dev = nullptr;
    bool claimed = false;
};

namespace {

// Every device reports bus 1; addresses and port numbers are derived from the device index
// instead.
constexpr uint8_t kBus = 1;
// Bit 7 set marks 0x81 as IN; libusb_bulk_transfer dispatches on exactly these two values and
// rejects any other endpoint.
constexpr uint8_t kEndpointIn = 0x81, kEndpointOut = 0x02;

// Owns the configured devices and decides at each enumeration which are attached.
class Bus {
  public:
    // Runs once, when TheBus first builds the bus. Indexes follow list order, so the third entry
    // gets index 2, address 4 and port 3.
    Bus() {
        const uint32_t latency = vkit::LatencyFromEnvironment("vkit_usb");
        const char* dir = std::getenv("VKIT_STATE_DIR");
        stateDir_ = dir ? dir : "";
        const char* list = std::getenv("VKIT_DEVICES");
        auto specs = vkit::ParseDeviceList(list ? list : "");
        for (size_t i = 0; i < specs.size(); ++i) {
            specs[i].index = static_cast<int>(i);
            devices_.push_back(std::make_shared<FtdiUsbDevice>(specs[i], latency, stateDir_));
        }
    }

    // The devices on the bus now: unplugged ones are left out, those whose
    // replug time has come are attached afresh (a new board, no faults).
    std::vector<std::shared_ptr<FtdiUsbDevice>> Present(uint32_t latency) {
        // Serializes concurrent enumerations, which may replace entries of devices_ in place.
        std::lock_guard<std::mutex> lock(mu_);
        std::vector<std::shared_ptr<FtdiUsbDevice>> out;
        for (auto& d : devices_) {
            // A gone device that is not yet due back is skipped. One that is due is rebuilt from
            // its spec with every link-fault option key erased, so the new instance carries none
            // of those faults, and it takes the old entry's place. Lists or handles still sharing
            // the old instance keep it alive.
            if (d->Gone()) {
                if (!d->BackAgain()) continue;
                vkit::DeviceSpec spec = d->Spec();
                for (const auto& key : vkit::LinkFaults::OptionKeys()) spec.options.erase(key);
                // The replacement uses the latency passed in now, but the state directory read
                // when the bus was built.
                d = std::make_shared<FtdiUsbDevice>(spec, latency, stateDir_);
            }
            out.push_back(d);
        }
        return out;
    }

  private:
    std::mutex mu_;
    std::string stateDir_;
    std::vector<std::shared_ptr<FtdiUsbDevice>> devices_;
};

// A function-local static, so the bus is built on first use, and C++ makes that first construction
// thread-safe.
Bus& TheBus() {
    static Bus bus;
    return bus;
}

std::mutex g_eventsMu;  // guards every context's completed-transfer queue

// One process-wide context that libusb_exit never deletes; every asynchronous completion queues
// here.
libusb_context* DefaultContext() {
    static libusb_context ctx;
    return &ctx;
}

// Gate for transfers, checked in this order: a null or detached handle is INVALID_PARAM, a
// vanished device is NO_DEVICE, and a handle that never claimed the interface is IO. An unclaimed
// handle on a gone device therefore gets NO_DEVICE.
int Claimed(libusb_device_handle* h) {
    if (!h || !h->dev) return LIBUSB_ERROR_INVALID_PARAM;
    if (h->dev->device->Gone()) return LIBUSB_ERROR_NO_DEVICE;
    if (!h->claimed) return LIBUSB_ERROR_IO;
    return LIBUSB_SUCCESS;
}

}  // namespace

// ---- library and device list ----

VKIT_USB_EXPORT int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    // Touching the bus here reads VKIT_DEVICES and the other settings at the first init. A null
    // ctx asks for the default context, which needs no allocation.
    TheBus();
    if (ctx) *ctx = new libusb_context;
    return LIBUSB_SUCCESS;
}

// Only contexts returned by libusb_init are freed; the static default context is skipped.
VKIT_USB_EXPORT void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    if (ctx && ctx != DefaultContext()) delete ctx;
}

// The context argument is ignored: every context sees the same bus.
VKIT_USB_EXPORT ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device*** list) {
    if (!list) return LIBUSB_ERROR_INVALID_PARAM;
    // Present also performs replugs, so enumeration is when an unplugged device comes back. The
    // latency is reread from the environment on each call.
    const auto present = TheBus().Present(vkit::LatencyFromEnvironment("vkit_usb"));
    // One extra zeroed slot ends the array with a null pointer, which libusb_free_device_list
    // walks to find the end.
    auto** out = static_cast<libusb_device**>(std::calloc(present.size() + 1, sizeof(void*)));
    if (!out) return LIBUSB_ERROR_NO_MEM;
    // Each entry is a new wrapper holding one reference, so two lists hold distinct libusb_device
    // objects for the same bus device.
    for (size_t i = 0; i < present.size(); ++i) out[i] = new libusb_device{present[i], 1};
    *list = out;
    return static_cast<ssize_t>(present.size());
}

VKIT_USB_EXPORT libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    if (dev) ++dev->refs;
    return dev;
}

VKIT_USB_EXPORT void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    if (dev && --dev->refs == 0) delete dev;
}

// With unref, each entry loses the list's reference, and entries that were opened survive through
// their handle's reference. Without it, the caller keeps the references and must drop them itself.
VKIT_USB_EXPORT void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref) {
    if (!list) return;
    if (unref)
        for (libusb_device** p = list; *p; ++p) libusb_unref_device(*p);
    std::free(list);
}

VKIT_USB_EXPORT uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device*) {
    return kBus;
}

// Addresses start at 2 for index 0, and ports start at 1; a null device gives 0.
VKIT_USB_EXPORT uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    return static_cast<uint8_t>(dev ? dev->device->Index() + 2 : 0);
}

VKIT_USB_EXPORT uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    return static_cast<uint8_t>(dev ? dev->device->Index() + 1 : 0);
}

// Built from the identity read at plug-in. String indexes 1, 2 and 3 match what
// libusb_get_string_descriptor_ascii answers, and iSerialNumber is 0 when the identity has no
// serial, the USB value for no such string.
VKIT_USB_EXPORT int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev,
                                                             libusb_device_descriptor* desc) {
    if (!dev || !desc) return LIBUSB_ERROR_INVALID_PARAM;
    const auto& id = dev->device->Identity();
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    // USB 2.0 with an 8-byte control endpoint; the 64-byte bulk size belongs to the endpoint
    // descriptors.
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 8;
    desc->idVendor = id.vid;
    desc->idProduct = id.pid;
    desc->bcdDevice = dev->device->BcdDevice();
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = id.serial.empty() ? 0 : 3;
    desc->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

// One configuration, one interface, bulk IN 0x81 and bulk OUT 0x02 of 64 bytes.
VKIT_USB_EXPORT int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t index,
                                                             libusb_config_descriptor** config) {
    // Each piece is calloc'd separately so libusb_free_config_descriptor can free the result piece
    // by piece, and only that function matches this layout. Any index other than 0 is NOT_FOUND.
    if (!dev || !config) return LIBUSB_ERROR_INVALID_PARAM;
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    auto* ep = static_cast<libusb_endpoint_descriptor*>(
        std::calloc(2, sizeof(libusb_endpoint_descriptor)));
    auto* alt = static_cast<libusb_interface_descriptor*>(
        std::calloc(1, sizeof(libusb_interface_descriptor)));
    auto* iface = static_cast<libusb_interface*>(std::calloc(1, sizeof(libusb_interface)));
    auto* cfg =
        static_cast<libusb_config_descriptor*>(std::calloc(1, sizeof(libusb_config_descriptor)));
    // If any allocation fails, all four are freed (free of a null pointer does nothing) and config
    // is left unset.
    if (!ep || !alt || !iface || !cfg) {
        std::free(ep);
        std::free(alt);
        std::free(iface);
        std::free(cfg);
        return LIBUSB_ERROR_NO_MEM;
    }
    const uint8_t addrs[2] = {kEndpointIn, kEndpointOut};
    for (int i = 0; i < 2; ++i) {
        ep[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        ep[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        ep[i].bEndpointAddress = addrs[i];
        ep[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        ep[i].wMaxPacketSize = FtdiUsbDevice::kPacketSize;
    }
    alt->bLength = LIBUSB_DT_INTERFACE_SIZE;
    alt->bDescriptorType = LIBUSB_DT_INTERFACE;
    alt->bNumEndpoints = 2;
    alt->bInterfaceClass = LIBUSB_CLASS_VENDOR_SPEC;
    alt->bInterfaceSubClass = 0xFF;
    alt->bInterfaceProtocol = 0xFF;
    // The interface reuses product string index 2 as its name.
    alt->iInterface = 2;
    alt->endpoint = ep;
    iface->altsetting = alt;
    iface->num_altsetting = 1;
    cfg->bLength = LIBUSB_DT_CONFIG_SIZE;
    cfg->bDescriptorType = LIBUSB_DT_CONFIG;
    // Counts the configuration, interface and two endpoint descriptors: 9 + 9 + 2 × 7 = 32 bytes.
    cfg->wTotalLength =
        LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + 2 * LIBUSB_DT_ENDPOINT_SIZE;
    cfg->bNumInterfaces = 1;
    cfg->bConfigurationValue = 1;
    // Bit 7 must be set in bmAttributes under USB 2.0, and no self-powered or wakeup bits are set.
    // MaxPower counts 2 mA units, so a maxPower of 90 becomes 45.
    cfg->bmAttributes = 0x80;
    cfg->MaxPower = static_cast<uint8_t>(dev->device->Identity().maxPower / 2);
    cfg->interface = iface;
    *config = cfg;
    return LIBUSB_SUCCESS;
}

VKIT_USB_EXPORT void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (!config) return;
    if (config->interface) {
        // Frees in reverse of the build: endpoints, alternate setting, interface, then the
        // configuration. The const_casts are needed because libusb declares these members as
        // pointers to const.
        std::free(const_cast<libusb_endpoint_descriptor*>(config->interface->altsetting->endpoint));
        std::free(const_cast<libusb_interface_descriptor*>(config->interface->altsetting));
        std::free(const_cast<libusb_interface*>(config->interface));
    }
    std::free(config);
}

// ---- opening and the interface ----

VKIT_USB_EXPORT int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** handle) {
    // Checks run in order: gone, then access=denied, which also sets errno to EACCES for callers
    // that read errno after the failure.
    if (!dev || !handle) return LIBUSB_ERROR_INVALID_PARAM;
    if (dev->device->Gone()) return LIBUSB_ERROR_NO_DEVICE;
    if (dev->device->AccessDenied()) {
        errno = EACCES;
        return LIBUSB_ERROR_ACCESS;
    }
    *handle = new libusb_device_handle{libusb_ref_device(dev), false};
    return LIBUSB_SUCCESS;
}

VKIT_USB_EXPORT void LIBUSB_CALL libusb_close(libusb_device_handle* h) {
    if (!h) return;
    // Closing without releasing still gives up the interface, so another handle can claim it.
    if (h->claimed) h->dev->device->Release(h);
    libusb_unref_device(h->dev);
    delete h;
}

VKIT_USB_EXPORT libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* h) {
    return h ? h->dev : nullptr;
}

// No kernel driver sits on a virtual device.
VKIT_USB_EXPORT int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* h, int) {
    // NOT_FOUND is libusb's code for no kernel driver attached.
    return h ? LIBUSB_ERROR_NOT_FOUND : LIBUSB_ERROR_INVALID_PARAM;
}

VKIT_USB_EXPORT int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle* h, int) {
    return h ? LIBUSB_SUCCESS : LIBUSB_ERROR_INVALID_PARAM;
}

// Reports configuration 1 whenever the device is present.
VKIT_USB_EXPORT int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* h, int* config) {
    if (!h || !config) return LIBUSB_ERROR_INVALID_PARAM;
    if (h->dev->device->Gone()) return LIBUSB_ERROR_NO_DEVICE;
    *config = 1;
    return LIBUSB_SUCCESS;
}

VKIT_USB_EXPORT int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* h, int config) {
    if (!h) return LIBUSB_ERROR_INVALID_PARAM;
    if (h->dev->device->Gone()) return LIBUSB_ERROR_NO_DEVICE;
    // Only configuration 1 exists; -1, the unconfigured request, also succeeds and changes
    // nothing.
    return config == 1 || config == -1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

// Only interface 0 exists. A Claim error of "busy" means another handle holds it and maps to BUSY.
// Any other reason, such as a chip or board that cannot be built, is printed to stderr and
// reported as IO.
VKIT_USB_EXPORT int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* h, int iface) {
    if (!h) return LIBUSB_ERROR_INVALID_PARAM;
    if (iface != 0) return LIBUSB_ERROR_NOT_FOUND;
    if (h->dev->device->Gone()) return LIBUSB_ERROR_NO_DEVICE;
    std::string error;
    if (!h->dev->device->Claim(h, error)) {
        if (error == "busy") return LIBUSB_ERROR_BUSY;
        std::fprintf(stderr, "vkit_usb: device %d (%s) cannot be claimed: %s\n",
                     h->dev->device->Index(), h->dev->device->Spec().kind.c_str(), error.c_str());
        return LIBUSB_ERROR_IO;
    }
    h->claimed = true;
    return LIBUSB_SUCCESS;
}

VKIT_USB_EXPORT int LIBUSB_CALL libusb_release_interface(libusb_device_handle* h, int iface) {
    if (!h) return LIBUSB_ERROR_INVALID_PARAM;
    // Releasing an interface this handle never claimed is NOT_FOUND. On a gone device the claim is
    // still dropped before NO_DEVICE is returned.
    if (iface != 0 || !h->claimed) return LIBUSB_ERROR_NOT_FOUND;
    h->dev->device->Release(h);
    h->claimed = false;
    return h->dev->device->Gone() ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

// ---- transfers ----

VKIT_USB_EXPORT int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* h,
                                                                   uint8_t index,
                                                                   unsigned char* data,
                                                                   int length) {
    // Index 1 is the manufacturer, 2 the description, and 3 the serial when it is non-empty. Any
    // other index returns PIPE, as a stalled request would.
    if (!h || !data || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    if (h->dev->device->Gone()) return LIBUSB_ERROR_NO_DEVICE;
    const auto& id = h->dev->device->Identity();
    const std::string* s = index == 1                         ? &id.manufacturer
                           : index == 2                       ? &id.description
                           : index == 3 && !id.serial.empty() ? &id.serial
                                                              : nullptr;
    if (!s) return LIBUSB_ERROR_PIPE;  // no such string: the device stalls
    // libusb: at most length - 1 characters and a terminating NUL; non-ASCII as '?'.
    int n = 0;
    // With length 8 and "Manufacturer", seven characters are copied, data[7] gets the NUL, and 7
    // is returned, since the count excludes the terminator.
    for (; n < length - 1 && n < static_cast<int>(s->size()); ++n) {
        const unsigned char c = static_cast<unsigned char>((*s)[static_cast<size_t>(n)]);
        data[n] = c < 0x80 ? c : '?';
    }
    data[n] = 0;
    return n;
}

VKIT_USB_EXPORT int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* h,
                                                        uint8_t requestType, uint8_t request,
                                                        uint16_t value, uint16_t index,
                                                        unsigned char* data, uint16_t length,
                                                        unsigned int) {
    // The timeout is ignored because the device answers at once.
    const int st = Claimed(h);
    if (st != LIBUSB_SUCCESS) return st;
    // An IN request with a nonzero length needs a buffer to write into; OUT requests are passed
    // through even with null data.
    if ((requestType & LIBUSB_ENDPOINT_IN) && length && !data) return LIBUSB_ERROR_INVALID_PARAM;
    return h->dev->device->Control(requestType, request, value, index, data, length);
}

VKIT_USB_EXPORT int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* h,
                                                     unsigned char endpoint, unsigned char* data,
                                                     int length, int* transferred, unsigned int) {
    // Zeroed first, so every error path leaves the count at 0.
    if (transferred) *transferred = 0;
    const int st = Claimed(h);
    if (st != LIBUSB_SUCCESS) return st;
    // A zero-length transfer may pass a null buffer. Negative results from the device pass through
    // as libusb error codes.
    if (length < 0 || (length && !data)) return LIBUSB_ERROR_INVALID_PARAM;
    int n;
    if (endpoint == kEndpointOut)
        n = h->dev->device->BulkOut(data, length);
    else if (endpoint == kEndpointIn)
        n = h->dev->device->BulkIn(data, length);
    else
        return LIBUSB_ERROR_NOT_FOUND;
    if (n < 0) return n;
    if (transferred) *transferred = n;
    return LIBUSB_SUCCESS;
}

// Asynchronous transfers (libftdi1's *_submit and stream calls) run at once
// on submission; their callbacks come from the next event handling call.
VKIT_USB_EXPORT libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int isoPackets) {
    // The iso packet descriptors trail the struct in one allocation, and calloc zeroes all of it,
    // including flags and callback.
    if (isoPackets < 0) return nullptr;
    return static_cast<libusb_transfer*>(
        std::calloc(1, sizeof(libusb_transfer) +
                           static_cast<size_t>(isoPackets) * sizeof(libusb_iso_packet_descriptor)));
}

VKIT_USB_EXPORT void LIBUSB_CALL libusb_free_transfer(libusb_transfer* t) {
    // With LIBUSB_TRANSFER_FREE_BUFFER set, the data buffer is freed together with the transfer.
    if (t && (t->flags & LIBUSB_TRANSFER_FREE_BUFFER)) std::free(t->buffer);
    std::free(t);
}

// Only bulk transfers are accepted. The transfer runs synchronously here with no timeout. A
// vanished device fails the submit itself and queues nothing; any other error queues the transfer
// with LIBUSB_TRANSFER_ERROR, so its callback reports the failure.
VKIT_USB_EXPORT int LIBUSB_CALL libusb_submit_transfer(libusb_transfer* t) {
    if (!t || !t->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
    if (t->type != LIBUSB_TRANSFER_TYPE_BULK) return LIBUSB_ERROR_NOT_SUPPORTED;
    int done = 0;
    const int st = libusb_bulk_transfer(t->dev_handle, t->endpoint, t->buffer, t->length, &done, 0);
    if (st == LIBUSB_ERROR_NO_DEVICE) return st;
    t->actual_length = done;
    t->status = st == LIBUSB_SUCCESS ? LIBUSB_TRANSFER_COMPLETED : LIBUSB_TRANSFER_ERROR;
    // The lock covers only the queue push, not the transfer that already ran.
    std::lock_guard<std::mutex> lock(g_eventsMu);
    DefaultContext()->completed.push_back(t);
    return LIBUSB_SUCCESS;
}

// A transfer still in the queue is marked cancelled but stays queued, so its callback runs at the
// next event handling call with that status and whatever length it moved. A transfer already
// dequeued gets NOT_FOUND.
VKIT_USB_EXPORT int LIBUSB_CALL libusb_cancel_transfer(libusb_transfer* t) {
    std::lock_guard<std::mutex> lock(g_eventsMu);
    auto& q = DefaultContext()->completed;
    for (auto* queued : q)
        if (queued == t) {
            t->status = LIBUSB_TRANSFER_CANCELLED;
            return LIBUSB_SUCCESS;
        }
    return LIBUSB_ERROR_NOT_FOUND;
}

VKIT_USB_EXPORT int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context*,
                                                                       struct timeval*,
                                                                       int* completed) {
    // Each transfer is taken off the queue under the lock, but its callback runs outside it, so a
    // callback may submit again, and the same call handles what it queues. The timeout is ignored.
    // The call returns once the queue is empty, or when a non-null *completed is found set after a
    // callback.
    for (;;) {
        libusb_transfer* t = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_eventsMu);
            auto& q = DefaultContext()->completed;
            if (q.empty()) break;
            t = q.front();
            q.pop_front();
        }
        if (t->callback) t->callback(t);
        if (completed && *completed) break;
    }
    return LIBUSB_SUCCESS;
}

// With no completion flag, this runs until the queue is empty.
VKIT_USB_EXPORT int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx,
                                                             struct timeval* tv) {
    return libusb_handle_events_timeout_completed(ctx, tv, nullptr);
}

// ---- error texts (as libusb words them) ----

VKIT_USB_EXPORT const char* LIBUSB_CALL libusb_error_name(int code) {
    // Codes not listed, including LIBUSB_ERROR_OTHER itself, fall to the default name. The
    // returned strings are literals, so callers must not free them.
    switch (code) {
        case LIBUSB_SUCCESS:
            return "LIBUSB_SUCCESS";
        case LIBUSB_ERROR_IO:
            return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "LIBUSB_ERROR_INVALID_PARAM";
        case LIBUSB_ERROR_ACCESS:
            return "LIBUSB_ERROR_ACCESS";
        case LIBUSB_ERROR_NO_DEVICE:
            return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_NOT_FOUND:
            return "LIBUSB_ERROR_NOT_FOUND";
        case LIBUSB_ERROR_BUSY:
            return "LIBUSB_ERROR_BUSY";
        case LIBUSB_ERROR_TIMEOUT:
            return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_OVERFLOW:
            return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE:
            return "LIBUSB_ERROR_PIPE";
        case LIBUSB_ERROR_INTERRUPTED:
            return "LIBUSB_ERROR_INTERRUPTED";
        case LIBUSB_ERROR_NO_MEM:
            return "LIBUSB_ERROR_NO_MEM";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "LIBUSB_ERROR_NOT_SUPPORTED";
        default:
            return "LIBUSB_ERROR_OTHER";
    }
}

VKIT_USB_EXPORT const char* LIBUSB_CALL libusb_strerror(int code) {
    // Unknown codes get "Other error"; like the names, these texts are string literals.
    switch (code) {
        case LIBUSB_SUCCESS:
            return "Success";
        case LIBUSB_ERROR_IO:
            return "Input/Output Error";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "Invalid parameter";
        case LIBUSB_ERROR_ACCESS:
            return "Access denied (insufficient permissions)";
        case LIBUSB_ERROR_NO_DEVICE:
            return "No such device (it may have been disconnected)";
        case LIBUSB_ERROR_NOT_FOUND:
            return "Entity not found";
        case LIBUSB_ERROR_BUSY:
            return "Resource busy";
        case LIBUSB_ERROR_TIMEOUT:
            return "Operation timed out";
        case LIBUSB_ERROR_OVERFLOW:
            return "Overflow";
        case LIBUSB_ERROR_PIPE:
            return "Pipe error";
        case LIBUSB_ERROR_INTERRUPTED:
            return "System call interrupted (perhaps due to signal)";
        case LIBUSB_ERROR_NO_MEM:
            return "Insufficient memory";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "Operation not supported or unimplemented on this platform";
        default:
            return "Other error";
    }
}
