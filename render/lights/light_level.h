// KT::CLightLevel<Derived>: the record operations of a concrete light class
// level whose record is a plain field list, and KT::CLocalLight<Derived>,
// the location, range and attenuation that the point and spot lights both
// have.
//
// Derived lists its fields once, in member order, in
//   template <typename Walker, typename Self> static void Fields(Walker&, Self&);
// with the stored kinds of the key walkers (controllers/core/time_key.h):
// Block (a vector) and Float; and with Computed, a value the light derives
// every frame from a stored one (its world location or direction), which
// is described and copied but never stored. A field added in a later
// version of the record is listed under `if (StoredSince(walker, v))`.
// That one list drives, each after the CLight part:
//   CopyTo           a target that is not a Derived: kErrNotFound (the light
//                    part is already copied); else every listed field, the
//                    computed ones included; kOk;
//   Load             the level's version block, then the fields the stored
//                    version holds;
//   Save             the version pair, then the stored fields;
//   GetSaveSize      CLight's + 8 + the stored fields' bytes;
//   DescribeMembers  "<class name> Member" with every listed field, then
//                    the light's.
#pragma once

#include <bit>
#include <cstring>

#include "controllers/core/control_level.h"
#include "controllers/core/time_key.h"
#include "objectmodel/matrix4.h"
#include "objectmodel/stream.h"
#include "objectmodel/vector.h"
#include "scene/light.h"

namespace KT {

// The default range of point and spot lights: "no limit" as the float
// with bits 0x5C11AFB4 (about 1.64e17).
inline constexpr f32 kUnlimitedLightRange = std::bit_cast<f32>(0x5C11AFB4u);

// The stored-field walkers of the key records, passing over computed fields.
template <typename Walker>
class CStoredLightFields : public Walker {
 public:
  using Walker::Walker;
  template <typename T>
  void Computed(const char16_t*, const T&) {}
};

// Describes the computed fields as the stored blocks are described.
class CLightFieldDescriber : public CKeyFieldDescriber {
 public:
  using CKeyFieldDescriber::CKeyFieldDescriber;
  template <typename T>
  void Computed(const char16_t* name, const T& value) {
    Block(name, value);
  }
};

// Copies a light's listed fields: one walk over the source gathers where
// each field lies, a second walk over the target copies them in the same
// order. Every field is a plain block of f32.
class CLightFieldCopier {
 public:
  explicit CLightFieldCopier(u32 version) : version_(version) {}
  u32 Version() const { return version_; }

  // The gathering walk over the source.
  class Source {
   public:
    explicit Source(CLightFieldCopier& copier) : copier_(copier) {}
    u32 Version() const { return copier_.version_; }
    template <typename T>
    void Block(const char16_t*, const T& value) {
      copier_.Add(&value, sizeof(T));
    }
    void Float(const char16_t*, const f32& value) { copier_.Add(&value, sizeof(f32)); }
    template <typename T>
    void Computed(const char16_t*, const T& value) {
      copier_.Add(&value, sizeof(T));
    }

   private:
    CLightFieldCopier& copier_;
  };
  // The copying walk over the target.
  class Target {
   public:
    explicit Target(CLightFieldCopier& copier) : copier_(copier) {}
    u32 Version() const { return copier_.version_; }
    template <typename T>
    void Block(const char16_t*, T& value) {
      copier_.Take(&value, sizeof(T));
    }
    void Float(const char16_t*, f32& value) { copier_.Take(&value, sizeof(f32)); }
    template <typename T>
    void Computed(const char16_t*, T& value) {
      copier_.Take(&value, sizeof(T));
    }

   private:
    CLightFieldCopier& copier_;
  };

 private:
  static constexpr u32 kMaxFields = 16;
  struct Field {
    const void* at;
    u32 size;
  };
  void Add(const void* at, u32 size) {
    if (count_ < kMaxFields) fields_[count_++] = {at, size};
  }
  void Take(void* to, u32 size) {
    if (taken_ < count_ && fields_[taken_].size == size) std::memcpy(to, fields_[taken_].at, size);
    ++taken_;
  }
  u32 version_;
  Field fields_[kMaxFields] = {};
  u32 count_ = 0;
  u32 taken_ = 0;
};

template <typename Derived>
class CLightLevel : public CLight {
 public:
  Result CopyTo(CBase* target, DisplacedList& displaced, u32 flags) const override {
    const Result r = CLight::CopyTo(target, displaced, flags);
    if (Failed(r)) return r;
    Derived* other = DynamicCast<Derived>(target);
    if (other == nullptr) return kErrNotFound;
    CLightFieldCopier copier(Derived::StaticClassRecord().Version());
    CLightFieldCopier::Source source(copier);
    Derived::Fields(source, Self());
    CLightFieldCopier::Target copy(copier);
    Derived::Fields(copy, *other);
    return kOk;
  }

  Result Load(CStream& stream, CStreamLoadRecord& record, u32 flags) override {
    Result r = CLight::Load(stream, record, flags);
    if (Succeeded(r)) r = stream.ReadVersionBlock(Derived::StaticClassRecord());
    if (Failed(r)) return r;
    const i32 stored = stream.GetStoredVersion(Derived::StaticClassRecord());
    CStoredLightFields<CKeyFieldReader> reader(stream, static_cast<u32>(stored < 0 ? 0 : stored));
    Derived::Fields(reader, static_cast<Derived&>(*this));
    return reader.GetResult();
  }

  Result Save(CStream& stream, u32 flags) override {
    Result r = CLight::Save(stream, flags);
    if (Succeeded(r)) r = WriteVersion(stream, Derived::StaticClassRecord());
    if (Failed(r)) return r;
    CStoredLightFields<CKeyFieldWriter> writer(stream, Derived::StaticClassRecord().Version());
    Derived::Fields(writer, Self());
    return writer.GetResult();
  }

  u32 GetSaveSize() const override {
    CStoredLightFields<CKeyFieldSizer> sizer(Derived::StaticClassRecord().Version());
    Derived::Fields(sizer, Self());
    return CLight::GetSaveSize() + 8 + sizer.GetSize();
  }

  void DescribeMembers(CMemberVisitor& visitor) override {
    static const WString group = MemberGroupName(Derived::StaticClassRecord());
    visitor.BeginGroup(group.c_str());
    visitor.OpenGroup();
    CLightFieldDescriber describer(visitor, Derived::StaticClassRecord().Version());
    Derived::Fields(describer, Self());
    visitor.EndGroup();
    CLight::DescribeMembers(visitor);
  }

 private:
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

// A light placed at a point: its location (authored and in world space),
// its range and its attenuation factors.
template <typename Derived>
class CLocalLight : public CLightLevel<Derived> {
 public:
  const CVector3<float>& GetLocation() const { return location_; }
  void SetLocation(const CVector3<float>& location) {
    location_ = location;
    this->SetModified();
  }
  const CVector3<float>& GetWorldLocation() const { return worldLocation_; }
  f32 GetRange() const { return range_; }
  void SetRange(f32 range) {
    range_ = range;
    this->SetModified();
  }
  // Factor `index` (0 constant, 1 linear, 2 quadratic); 0 past 2.
  f32 GetAttenuation(u32 index) const { return index < 3 ? attenuation_[index] : 0.0f; }
  // Index past 2: kErrOutOfRange, nothing changed.
  Result SetAttenuation(u32 index, f32 value) {
    if (index >= 3) return kErrOutOfRange;
    attenuation_[index] = value;
    this->SetModified();
    return kOk;
  }

 protected:
  // WorldLocation = Location transformed as a point by WorldMatrix.
  void PlaceWorldLocation() { Vec3TransformCoord(worldLocation_, location_, this->GetWorldMatrix()); }

  CVector3<float> location_{0.0f, 0.0f, 0.0f};
  CVector3<float> worldLocation_{0.0f, 0.0f, 0.0f};
  f32 range_ = kUnlimitedLightRange;
  f32 attenuation_[3] = {1.0f, 0.0f, 0.0f};
};

}  // namespace KT
