/*
 * Fills ids and names from a property dictionary; a missing key gives 0 or an empty string,
 * replacing the earlier value.
 */
#include "app/Utils/Services/RVAttachableDevice.h"

void RVAttachableDevice::initWithDictionary(const RVDictionary &dict)
{
    m_vid = dict.value(QStringLiteral("VendorId")).toUInt();
    m_pid = dict.value(QStringLiteral("ProductID")).toUInt();
    m_vendorName = dict.value(QStringLiteral("VendorName")).toString();
    m_productName = dict.value(QStringLiteral("ProductName")).toString();
}
