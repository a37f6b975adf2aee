/*
 * Implements the record base, whose only own field is the id, for dictionaries, property lists and
 * coder archives. Derived records call these methods first and then handle their own fields, while
 * description goes through the virtual toDictionary and so shows derived fields too.
 */
#include "kit/info/RVInfoObject.h"

#include "kit/AppleCategories/NSCatCoder.h"
#include "kit/Utils/NSRavloStringUtils.h"
#include "platform/plist/PlistXmlDict.h"

RVInfoObject::~RVInfoObject() = default;

void RVInfoObject::initWithDictionary(const RVDictionary &dict)
{
    m_id = PlistValue::toString(dict.value(INFOOBJECT_ID));
}

// Tests for null, not for empty: an empty but non-null id is still written.
RVDictionary RVInfoObject::toDictionary(bool) const
{
    RVDictionary dict;
    if (!m_id.isNull())
        dict.insert(INFOOBJECT_ID, m_id);
    return dict;
}

void RVInfoObject::addToPlistDict(PlistXmlDict &dict) const
{
    dict.add(INFOOBJECT_ID, m_id);
}

QString RVInfoObject::description() const
{
    return PlistValue::describe(toDictionary(true));
}

// Makes a plain RVInfoObject, so a derived class that does not override this loses its own fields
// in the copy.
std::shared_ptr<RVInfoObject> RVInfoObject::copy() const
{
    return std::make_shared<RVInfoObject>(*this);
}

void RVInfoObject::generateId()
{
    m_id = NSRavloStringUtils::generateRecordId();
}

void RVInfoObject::initWithCoder(RVCoder &coder)
{
    m_id = PlistValue::toString(NSCatCoder::decodeSafeObject(coder, INFOOBJECT_ID));
}

void RVInfoObject::encodeWithCoder(RVCoder &coder) const
{
    NSCatCoder::encode(coder, PlistValue::fromString(m_id), INFOOBJECT_ID);
}

std::shared_ptr<RVInfoObject> RVInfoObject::infoObject()
{
    return std::make_shared<RVInfoObject>();
}

std::shared_ptr<RVInfoObject> RVInfoObject::infoObjectWithDictionary(const RVDictionary &dict)
{
    auto object = std::make_shared<RVInfoObject>();
    object->initWithDictionary(dict);
    return object;
}
