#pragma once

// The vendor of a graphics adapter, as the encoder choice reads it.
enum GpuVendor {
    GpuVendorIntel = 0,
    GpuVendorAmd = 1,
    GpuVendorNvidia = 2,
    GpuVendorOther = 3, // an adapter of another or unknown vendor (virtual, software)
    GpuVendorNone = 4,  // no adapter at that index
};

// Adapters are the DRM cards under <sysfs>/class/drm in the order of their numbers;
// <sysfs> is /sys unless QUILLON_SYSFS_ROOT names another folder.
GpuVendor GetGpuVendor(unsigned adapterIndex);
