// The flexible-body solver: one step of the mass-and-spring simulation of
// a CFlexiData, and the initialisation and reset that place the nodes on
// their objects. A step moves the wind gust, then runs two passes of
// surface normals, restoring forces, spring forces, damped Verlet
// integration and the orientation of the node rows, and writes every
// node's transform into its controller. It allocates nothing.
#include <cmath>
#include <cstdlib>

#include "controllers/composite/flexi_control.h"
#include "controllers/composite/flexi_data.h"
#include "objectmodel/math_functions.h"
#include "objectmodel/matrix3.h"
#include "objectmodel/quaternion.h"
#include "platform/crt_random.h"
#include "scene/spatial.h"

namespace KT {

namespace {

using FlexiSolverVec3 = CVector3<float>;

// DrawGust draws a new gust only once Angle has reached this bound, and then takes the bound off
// Angle.
constexpr f32 kFlexiSolverFourPi = kTwoPi * 2.0f;
// Both the carried velocity (Position - PrevPosition) and the acceleration term are scaled by this
// at each integration, so motion dies out when no force acts.
constexpr f32 kDamping = 0.97f;
// Node i sees the wind sine at Angle - 0.2 i, so a wave runs along the node list: node 5 lags node
// 0 by one radian.
constexpr f32 kWindPhasePerNode = 0.2f;
constexpr f32 kWindScale = 0.1f;
constexpr f32 kForceScale = 0.1f;
// Multiplied by Consistency, as the next is by ConsistencyOnRotate, to give forces along the body
// axis. A Consistency of 2 gives -20 on every node.
constexpr f32 kAxisRestoring = -10.0f;
constexpr f32 kRotationRestoring = -5000.0f;
// A spring longer than five times its rest length resets the body onto its objects.
constexpr f32 kSpringBreakRatio = 5.0f;
// Orient leaves a node alone when the cosine between its row direction and its object's third
// rotation row is within this of 1 or -1.
constexpr f32 kOrientationThreshold = 0.001f;
constexpr int kPasses = 2;

CSpatial* ObjectOf(const CFlexiControl* control) {
  return control != nullptr ? DynamicCast<CSpatial>(control->GetObject()) : nullptr;
}

// The identity stands in when there is no object or no parent, so such a node sits at its rest
// matrix's own translation.
CMatrix4 ParentWorldOf(const CSpatial* object) {
  const CSpatial* parent = object != nullptr ? object->GetParent() : nullptr;
  return parent != nullptr ? parent->GetWorldMatrix() : kMatrix4Identity;
}

// A gust value drawn for the range `range`: h + (r mod 100h) / 100 with
// h = (range + 1) / 2 and r = CrtRand() + 1. A range that gives no positive
// h (0 or below) has no gust: 0, and nothing is drawn.
f32 DrawGustValue(i32 range) {
  // Example: range 100 gives h = 50 and r mod 5000 in 0..4999, so a value from 50 to 99.99. Range
  // 1 gives 1 to 1.99. Range 0 gives h = 0 by integer division.
  const i64 h = (static_cast<i64>(range) + 1) / 2;
  if (h <= 0) return 0.0f;
  const i64 r = static_cast<i64>(CrtRand()) + 1;
  return static_cast<f32>(h) + static_cast<f32>(r % (100 * h)) / 100.0f;
}

// The inverse of the parent's world matrix that takes a node into its
// parent's space (ToParentSpace), kept for the next node of the same
// parent: the nodes of a body usually share one.
class ParentSpace {
 public:
  // The inverse is rebuilt only when the parent, the inherited flags or the parent's world matrix
  // (compared by value) differ from the last call. When GetParentSpaceMatrix answered false, the
  // point comes back unchanged.
  FlexiSolverVec3 Take(const FlexiSolverVec3& point, const CSpatial& object) {
    const CSpatial* parent = object.GetParent();
    const u32 inherited = object.GetInherited();
    if (!valid_ || parent != parent_ || inherited != inherited_ ||
        (parent != nullptr && !(parent->GetWorldMatrix() == parentMatrix_))) {
      parent_ = parent;
      inherited_ = inherited;
      parentMatrix_ = parent != nullptr ? parent->GetWorldMatrix() : kMatrix4Identity;
      moves_ = GetParentSpaceMatrix(parent, inherited, inverse_);
      valid_ = true;
    }
    return moves_ ? TransformCoord(point, inverse_) : point;
  }

 private:
  bool valid_ = false;
  const CSpatial* parent_ = nullptr;
  u32 inherited_ = 0;
  CMatrix4 parentMatrix_;
  bool moves_ = false;
  CMatrix4 inverse_;
};

}  // namespace

// --- placing the nodes ---------------------------------------------------------------------------

void CFlexiData::PlaceNodes(bool initialise) {
  // Setting PrevPosition equal to Position gives each node zero velocity. A node past the controls
  // list still gets a position, from its rest matrix under an identity parent.
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    CFlexiControl* control = ControlOf(i);
    const CMatrix4 m = node.Rest * ParentWorldOf(ObjectOf(control));
    node.Position = node.PrevPosition = m.GetTranslation();
    if (control == nullptr) continue;
    // Initialise writes the placed matrix. Reset keeps the controller's current world matrix and
    // only moves its translation.
    CMatrix4 world = initialise ? m : control->GetWorldMatrix();
    world.SetTranslation(node.Position);
    control->SetSolvedTransform(control->GetLocal(), control->GetWorldScale(), control->GetWorldRotate(), world);
  }
  for (Spring& spring : springs_) {
    if (spring.NodeA >= nodes_.size() || spring.NodeB >= nodes_.size()) continue;
    // Only Initialise measures rest lengths. Reset copies the kept ones into the working length.
    if (initialise) spring.RestLength = (nodes_[spring.NodeA].Position - nodes_[spring.NodeB].Position).Length();
    spring.WorkingRestLength = spring.RestLength;
  }
  // Placing always restores the default time step, whatever TimeStep held.
  TimeStep = kDefaultTimeStep;
}

void CFlexiData::Initialise() { PlaceNodes(true); }

void CFlexiData::Reset() { PlaceNodes(false); }

// --- the gust -------------------------------------------------------------------------------------

void CFlexiData::DrawGust() {
  // The negated test means a NaN Angle draws nothing. One draw takes off 4 pi once, so an Angle
  // above 8 pi draws again on the next step.
  if (!(Angle >= kFlexiSolverFourPi)) return;
  Angle -= kFlexiSolverFourPi;
  prevGustTarget_ = gustTarget_;
  prevGustRate_ = gustRate_;
  gustTarget_ = DrawGustValue(Amplitude);
  gustRate_ = DrawGustValue(ForceStep);
}

// Trace from rest with target 75 and rate 3: d = 75 x 3 x 0.001 = 0.225 lifts a to 0.225. That is
// under 37.5 and under 7.5, so a jumps to 37.5. It then climbs by 0.003 of the gap each step until
// it passes 75 and turns to falling.
void CFlexiData::MoveGustAmplitude() {
  f32 a = currAmplitude_;
  const f32 g = gustTarget_;
  // An amplitude more than twice the target, as after a smaller gust is drawn, restarts from 0.
  if (std::fabs(a) > 2.0f * std::fabs(g)) a = 0.0f;
  if (std::fabs(g) < a) {
    rising_ = false;
  } else if (a < -std::fabs(g)) {
    rising_ = true;
  }
  const f32 d = std::fabs(g - a) * gustRate_ * 0.001f;
  a = rising_ ? a + d : a - d;
  // The band |a| < |g|/2 is never kept. A value of at least 0.1|g| flips sign; anything else,
  // small or negative, jumps to +|g|/2.
  if (std::fabs(a) < std::fabs(g) / 2.0f) a = a >= 0.1f * std::fabs(g) ? -a : 0.5f * std::fabs(g);
  currAmplitude_ = a;
}

// --- one pass -------------------------------------------------------------------------------------

void CFlexiData::ComputeNormals() {
  // StepTicks calls this only with two nodes or more, so last is at least 1.
  const std::size_t n = nodes_.size();
  const std::size_t last = n - 1;
  const std::size_t s = Dimension[0];
  for (std::size_t i = 0; i < n; ++i) {
    const FlexiSolverVec3& p = nodes_[i].Position;
    // a is the difference of the list neighbours, clamped at both ends. b is the difference across
    // rows of stride s, one-sided in the first and last rows. With s = 4 and 12 nodes, node 5 uses
    // nodes 9 and 1, and node 9 uses itself and node 5.
    const FlexiSolverVec3 a = i == 0 ? nodes_[std::min<std::size_t>(1, last)].Position - p
                          : nodes_[std::min(i + 1, last)].Position - nodes_[i - 1].Position;
    FlexiSolverVec3 b;
    if (i < s) {
      b = nodes_[std::min(i + s, last)].Position - p;
    } else if (i + s < n) {
      b = nodes_[i + s].Position - nodes_[i - s].Position;
    } else {
      b = p - nodes_[i - s].Position;
    }
    FlexiSolverVec3 normal(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    normal.Normalize();
    nodes_[i].Normal = normal;
  }
}

bool CFlexiData::HasRows() const { return Dimension[1] != 0 && Dimension[1] <= nodes_.size(); }

FlexiSolverVec3 CFlexiData::BodyAxis() const {
  if (!HasRows()) return FlexiSolverVec3(0.0f, 0.0f, 0.0f);
  const std::size_t r = Dimension[1];
  // The normal at the middle of the first row: R = 4 sums nodes 1 and 2, while R = 5 takes node 2.
  FlexiSolverVec3 w = r % 2 == 0 ? nodes_[r / 2 - 1].Normal + nodes_[r / 2].Normal : nodes_[(r - 1) / 2].Normal;
  w.Normalize();
  return w;
}

void CFlexiData::Integrate(f32 windAmplitude) {
  const f32 windLength = WindForce.Length();
  // The integration uses TimeStep, not the measured step length. A TimeStep of 0.008 s gives
  // 0.000064.
  const f32 step2 = TimeStep * TimeStep;
  const bool rows = HasRows();
  const std::size_t r = Dimension[1];
  f32 rowFactor = 1.0f;
  ParentSpace parentSpace;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    Node& node = nodes_[i];
    CFlexiControl* control = ControlOf(i);
    CSpatial* object = ObjectOf(control);
    // The row factor grows along the node list unless the wind is uniform.
    if (!IsUniformForce && rows) rowFactor += static_cast<f32>(i / r);
    // The factor adds i / R at every node, so it sums rather than counts rows. With R = 3, nodes 0
    // to 6 get 1, 1, 1, 2, 3, 4, 6.
    const f32 k = IsUniformForce ? 1.0f : rowFactor;
    // A pinned node follows its object's world translation. Without an object it stays put with
    // zero velocity.
    if (node.Mass == 0.0f) {
      node.PrevPosition = node.Position;
      if (object == nullptr) continue;
      node.Position = object->GetWorldMatrix().GetTranslation();
      control->TakeObjectTransform();
      continue;
    }
    const f32 s = std::sin(Angle - kWindPhasePerNode * static_cast<f32>(i));
    const f32 g = windLength * kWindScale * s;
    const FlexiSolverVec3 sum =
        Gravity + node.Force * kForceScale + WindForce * (kWindScale * k) + node.Normal * (k * windAmplitude * g);
    const FlexiSolverVec3 accel(sum.x / node.Mass, sum.y / node.Mass, sum.z / node.Mass);
    // Damped Verlet: new = x + 0.97 (x - prev + a dt^2).
    const FlexiSolverVec3 moved = node.Position + (node.Position - node.PrevPosition + accel * step2) * kDamping;
    node.PrevPosition = node.Position;
    node.Position = moved;
    if (object == nullptr) continue;
    CMatrix4 world = object->GetWorldMatrix();
    world.SetTranslation(moved);
    CRtsTransform local = object->GetLocal();
    // The local translation is the new world position taken into the parent's space through the
    // shared inverse.
    local.Translate = parentSpace.Take(moved, *object);
    control->SetSolvedTransform(local, object->GetWorldScale(), object->GetWorldRotate(), world);
  }
}

void CFlexiData::Orient() {
  if (!HasRows()) return;
  const std::size_t r = Dimension[1];
  // Starts at R. Each node turns toward the line from node i - R, one row before it, so the first
  // row keeps its rotation.
  for (std::size_t i = r; i < nodes_.size(); ++i) {
    if (nodes_[i].Mass == 0.0f) continue;
    CFlexiControl* control = ControlOf(i);
    CSpatial* object = ObjectOf(control);
    if (object == nullptr) continue;
    FlexiSolverVec3 d = nodes_[i].Position - nodes_[i - r].Position;
    const CMatrix3& rotate = object->GetWorldRotate();
    // a is the object's current third rotation row. e1 = a x d and e2 = d x e1 complete a frame
    // whose first row is the direction d.
    FlexiSolverVec3 a(rotate.m[2][0], rotate.m[2][1], rotate.m[2][2]);
    FlexiSolverVec3 e1 = a.Cross(d);
    FlexiSolverVec3 e2 = d.Cross(e1);
    a.Normalize();
    d.Normalize();
    e1.Normalize();
    e2.Normalize();
    // A zero direction gives NaN here, and no turn.
    const f32 c = d.Dot(a) / (d.Length() * a.Length());
    // A direction already along a, with either sign, keeps its rotation.
    if (!(std::fabs(1.0f - std::fabs(c)) > kOrientationThreshold)) continue;
    const CMatrix3 worldRotate(d.x, d.y, d.z, e1.x, e1.y, e1.z, e2.x, e2.y, e2.z);
    const CSpatial* parent = object->GetParent();
    const CMatrix3 parentRotate = parent != nullptr ? parent->GetWorldRotate() : kMatrix3Identity;
    CRtsTransform local = control->GetLocal();
    // The transpose inverts the parent's rotation, taking the world frame into the parent's space.
    local.Rotate = (worldRotate * parentRotate.Transpose()).ToQuaternion();
    CMatrix4 world = ComposeAffine(local);
    ComposeMatrixWithParent(world, parent, object->GetInherited());
    control->SetSolvedTransform(local, control->GetWorldScale(), worldRotate, world);
  }
}

// --- the step -------------------------------------------------------------------------------------

Result CFlexiData::Step(f32 timeMs) {
  // 2^53 ticks (about 4,700 years) is far past any i32 time and keeps the
  // differences of two times exact.
  constexpr f64 kLimit = 9007199254740992.0;
  // Example: 16.5 ms gives 990 ticks.
  const f64 ticks = std::nearbyint(static_cast<f64>(timeMs) * static_cast<f64>(kTicksPerMs));
  if (std::isnan(ticks)) return StepTicks(0);
  return StepTicks(static_cast<i64>(std::fmax(-kLimit, std::fmin(kLimit, ticks))));
}

Result CFlexiData::StepTicks(i64 ticks) {
  if (nodes_.size() < 2) return kDone;
  ++stepCount_;
  // The length of the step comes from whole ticks, so it is the same
  // however late the step is.
  const i64 span = ticks - lastTicks_;
  // Only a forward jump of more than 60000 ticks resets. A backward step is simulated with its
  // absolute length.
  if (span > static_cast<i64>(kLongestStep * static_cast<f32>(kTicksPerSecond))) {
    lastTicks_ = ticks;
    Reset();
    return kDone;
  }
  // The same time twice changes nothing but the step count.
  if (span == 0) return kOk;
  const f32 stepSeconds = static_cast<f32>(static_cast<f64>(span < 0 ? -span : span) / kTicksPerSecond);
  DrawGust();
  MoveGustAmplitude();
  // With Amplitude 100 and a current amplitude of 75: 75 x 75 / 100 / 10 = 5.625.
  const f32 windAmplitude =
      Amplitude == 0 ? 0.0f : currAmplitude_ * currAmplitude_ / static_cast<f32>(Amplitude) / 10.0f;

  FlexiSolverVec3 rootAngles(0.0f, 0.0f, 0.0f);
  // The root is node 0's object. Without one, the angles stay 0.
  if (const CSpatial* root = ObjectOf(ControlOf(0))) {
    root->GetWorldRotate().ToEuler(kEulerXYZ, rootAngles.x, rootAngles.y, rootAngles.z);
  }
  // The summed Euler change since the last step is folded: a total of 5 rad counts as 2 pi - 5,
  // about 1.28.
  f32 turn = std::fabs(rootAngles.x - lastAngle_.x) + std::fabs(rootAngles.y - lastAngle_.y) +
             std::fabs(rootAngles.z - lastAngle_.z);
  while (turn > kPi) turn = kTwoPi - turn;
  // Both restoring forces act along the body axis w, so without rows they are zero.
  const f32 turnForce = static_cast<f32>(ConsistencyOnRotate) * kRotationRestoring * std::fabs(turn / kPi);
  const f32 axisForce = static_cast<f32>(Consistency) * kAxisRestoring;

  for (int pass = 0; pass < kPasses; ++pass) {
    // The second pass recomputes normals and the axis from the positions the first pass moved,
    // with the same wind amplitude.
    ComputeNormals();
    const FlexiSolverVec3 w = BodyAxis();
    // Forces restart from the restoring force on each pass before the springs add to them.
    for (Node& node : nodes_) node.Force = w * axisForce + w * turnForce;
    for (const Spring& spring : springs_) {
      if (spring.NodeA >= nodes_.size() || spring.NodeB >= nodes_.size()) continue;
      FlexiSolverVec3 d = nodes_[spring.NodeA].Position - nodes_[spring.NodeB].Position;
      const f32 length = d.Length();
      // Reset places the nodes in the middle of the loop. Forces gathered so far stay, and later
      // springs measure the placed positions.
      if (length > kSpringBreakRatio * spring.RestLength) {
        // Overstretched: no force, and the body goes back on its objects.
        Reset();
        continue;
      }
      d.Normalize();
      // Stretch past the rest length pulls A and B together, and compression pushes them apart.
      const FlexiSolverVec3 f = d * ((length - spring.RestLength) * static_cast<f32>(StretchK));
      nodes_[spring.NodeA].Force -= f;
      nodes_[spring.NodeB].Force += f;
    }
    Integrate(windAmplitude);
    Orient();
  }
  lastAngle_ = rootAngles;
  // Example: a gust rate of 3 and a step of 1/60 s add 2/60 rad. Once Angle reaches 4 pi, the next
  // step draws a new gust.
  Angle += (gustRate_ + 1.0f) * 0.5f * stepSeconds;
  lastTicks_ = ticks;
  return kOk;
}

}  // namespace KT
