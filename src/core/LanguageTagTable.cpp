#include "core/LanguageTags.h"

namespace core {

// Several tags name a language alone, others a full locale; the order is the
// one the lookup has always used.
const LanguageTagRow kLanguageTags[140] = {
    {u"neutral", 0x0000}, {u"af", 0x0036}, {u"sq", 0x001C}, {u"ar-dz", 0x1401},
    {u"ar-bh", 0x3C01}, {u"ar-eg", 0x0C01}, {u"ar-jo", 0x2C01}, {u"ar-kw", 0x3401},
    {u"ar-lb", 0x3001}, {u"ar-ma", 0x1801}, {u"ar-om", 0x2001}, {u"ar-qa", 0x4001},
    {u"ar-sa", 0x0401}, {u"ar-sy", 0x2801}, {u"ar-tn", 0x1C01}, {u"ar-ae", 0x3801},
    {u"ar-ye", 0x2401}, {u"ar", 0x0001}, {u"hy", 0x002B}, {u"az", 0x082C},
    {u"eu", 0x002D}, {u"be", 0x0023}, {u"bn", 0x0045}, {u"bg", 0x0002},
    {u"ca", 0x0003}, {u"zh-hk", 0x0C04}, {u"zh-cn", 0x0804}, {u"zh-sg", 0x1004},
    {u"zh-tw", 0x0404}, {u"zh", 0x0004}, {u"hr", 0x001A}, {u"cs", 0x0005},
    {u"da", 0x0006}, {u"nl-be", 0x0813}, {u"nl", 0x0413}, {u"en-au", 0x0C09},
    {u"en-bz", 0x2809}, {u"en-ca", 0x1009}, {u"en-ie", 0x1809}, {u"en-jm", 0x2009},
    {u"en-nz", 0x1409}, {u"en-ph", 0x3409}, {u"en-za", 0x1C09}, {u"en-tt", 0x2C09},
    {u"en-gb", 0x0809}, {u"en-us", 0x0409}, {u"en-zw", 0x3009}, {u"en", 0x0009},
    {u"et", 0x0025}, {u"fo", 0x0038}, {u"fa", 0x0029}, {u"fi", 0x000B},
    {u"fr-be", 0x080C}, {u"fr-ca", 0x0C0C}, {u"fr", 0x040C}, {u"fr-lu", 0x140C},
    {u"fr-mc", 0x180C}, {u"fr-ch", 0x100C}, {u"ka", 0x0037}, {u"de-at", 0x0C07},
    {u"de", 0x0407}, {u"de-li", 0x1407}, {u"de-lu", 0x1007}, {u"de-ch", 0x0807},
    {u"el", 0x0008}, {u"gu", 0x0047}, {u"he", 0x000D}, {u"hi", 0x0039},
    {u"hu", 0x000E}, {u"is", 0x000F}, {u"id", 0x0021}, {u"it", 0x0410},
    {u"it-ch", 0x0810}, {u"ja", 0x0011}, {u"kn", 0x004B}, {u"kk", 0x003F},
    {u"x-kok", 0x0057}, {u"ko", 0x0412}, {u"la", 0x00C8}, {u"lv", 0x0026},
    {u"lt", 0x0427}, {u"mk", 0x002F}, {u"ms", 0x083E}, {u"ml", 0x004C},
    {u"mt", 0x003A}, {u"mr", 0x004E}, {u"ne", 0x0061}, {u"no", 0x0414},
    {u"or", 0x0048}, {u"pl", 0x0015}, {u"pt-br", 0x0416}, {u"pt", 0x0816},
    {u"pa", 0x0046}, {u"rm", 0x0017}, {u"ro-mo", 0x0018}, {u"ro", 0x0018},
    {u"ru-mo", 0x0019}, {u"ru", 0x0019}, {u"sz", 0x003B}, {u"sa", 0x004F},
    {u"sr", 0x0C1A}, {u"sk", 0x001B}, {u"sl", 0x0024}, {u"sb", 0x002E},
    {u"es-ar", 0x2C0A}, {u"es-bo", 0x400A}, {u"es-cl", 0x340A}, {u"es-co", 0x240A},
    {u"es-cr", 0x140A}, {u"es-do", 0x1C0A}, {u"es-ec", 0x300A}, {u"es-sv", 0x440A},
    {u"es-gt", 0x100A}, {u"es-hn", 0x480A}, {u"es-mx", 0x080A}, {u"es-ni", 0x4C0A},
    {u"es-pa", 0x180A}, {u"es-py", 0x3C0A}, {u"es-pe", 0x280A}, {u"es-pr", 0x500A},
    {u"es", 0x040A}, {u"es-uy", 0x380A}, {u"es-ve", 0x200A}, {u"sx", 0x0030},
    {u"sw", 0x0041}, {u"sv-fi", 0x081D}, {u"sv", 0x041D}, {u"ta", 0x0049},
    {u"tt", 0x0044}, {u"te", 0x004A}, {u"th", 0x001E}, {u"ts", 0x0031},
    {u"tn", 0x0032}, {u"tr", 0x001F}, {u"uk", 0x0022}, {u"ur", 0x0020},
    {u"uz", 0x0843}, {u"vi", 0x002A}, {u"xh", 0x0034}, {u"zu", 0x0035},
};

}  // namespace core
