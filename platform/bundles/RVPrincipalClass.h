#pragma once
// What a plug-in bundle hands its loader: its principal class.
//
// Every bundle's shared object exports one C function, RVBundlePrincipalClass, answering a
// description that lives as long as the process: the class's name, the kind of object its
// factory makes (the base type the pointer is cast to), its class identifier (null when the
// class has none), its version and the factory. The factory makes a new object with nothing
// but its constructor run; the caller owns it and initialises it (two-step construction).
//
//     extern "C" RV_BUNDLE_EXPORT const RVPrincipalClass *RVBundlePrincipalClass(void)
//     {
//         static const RVPrincipalClass cls = {RV_PRINCIPAL_CLASS_ABI, "MyDevice", "RVGenericDevice",
//                                              "0C7D...", &MyDevice::classVersion, &makeMyDevice};
//         return &cls;
//     }

#include <cstdint>
#include <cstring>

#define RV_PRINCIPAL_CLASS_ABI 1u
#define RV_PRINCIPAL_CLASS_ENTRY "RVBundlePrincipalClass"
#define RV_BUNDLE_EXPORT __attribute__((visibility("default")))

struct RVPrincipalClass {
    std::uint32_t abiVersion;        // RV_PRINCIPAL_CLASS_ABI
    const char *className;           // for logs
    const char *kind;                // base type of the objects `make` answers, e.g. "RVGenericDevice"
    const char *classId;             // class identifier; null when the class answers none
    std::uint32_t (*version)(void);  // plug-in version; null: 0xFFFFFFFF
    void *(*make)(void);             // a new object (pointer to `kind`), owned by the caller
};

extern "C" {
typedef const RVPrincipalClass *(*RVPrincipalClassEntry)(void);
RV_BUNDLE_EXPORT const RVPrincipalClass *RVBundlePrincipalClass(void);
}

// A new object of the class when it makes objects of `kind`; null otherwise.
template <typename T>
T *RVMakePrincipalInstance(const RVPrincipalClass *cls, const char *kind)
{
    if (!cls || !cls->make || !cls->kind || !kind || std::strcmp(cls->kind, kind) != 0)
        return nullptr;
    return static_cast<T *>(cls->make());
}
