// Definition parameters read, set, cloned and asked for shader source
// through the runtime's parameter interfaces only.
#include "zvdx/translation/def_param_base.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/zorv/runtime/zorv_shader_hooks.h"
#include "zvdx/translation/def_list_param_base.h"

namespace ZUtils {
namespace {

// These tests drive parameters that hold their value in memory, reaching them through getters,
// setters and interfaces asked for by id. Results are turned into text, with nine significant
// digits for numbers, which is enough to tell any two floats apart. The conversion test runs a
// table of small functions, each building its own parameter, so no row affects another. The clone
// test dumps an original and its copy through all the getters and compares the two texts.
std::string dptNumber(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// The cast is unchecked, so the type and the id passed in must belong to the same interface. A
// null answer stays null.
template <class I>
I* dptInterface(ZorvPluginParameter& p, uint64_t id) {
  return static_cast<I*>(p.newInterface(id));
}

// Everything the getters say about element `e`, whatever the class.
std::string dptDump(ZorvPluginParameter& p) {
  std::string out = std::string(p.getName() ? p.getName() : "<null>") + " type " +
                    std::to_string(p.getType(0, 0)) + " count " + std::to_string(p.getCount(0)) + ":";
  // A negative count marks a single value and is read as one element; an empty list has count 0
  // and adds no elements to the dump.
  const int n = p.getCount(0) < 0 ? 1 : p.getCount(0);
  for (int e = 0; e < n; ++e) {
    Vector v;
    Color c;
    AColor a;
    Matrix m;
    TransformD t;
    p.getVector(v, e, 0);
    p.getColor(c, e, 0);
    p.getAColor(a, e, 0);
    p.getMatrix(m, e, 0);
    p.getTransform(t, e, 0);
    // Starts as null, so a parameter that names no output prints "<null>".
    const char* output = nullptr;
    // The address itself is never printed. A parameter that answers itself has another address in
    // its clone, and "self" keeps the two dumps equal. Different foreign objects all print as
    // "object".
    PluginBase* object = p.getObject(e, 0, &output);
    out += " [" + std::to_string(p.getInt(e, 0)) + " " + dptNumber(p.getFloat(e, 0)) + " " +
           dptNumber(p.getDouble(e, 0)) + " " + std::to_string(p.getBool(e, 0));
    for (float f : {v.x, v.y, v.z, c.r, c.g, c.b, a.color.r, a.color.g, a.color.b, a.alpha})
      out += " " + dptNumber(f);
    // Each matrix element is printed beside the same element of the transform, so a difference
    // between the two getters shows as well.
    for (int k = 0; k < 9; ++k) out += " " + dptNumber(m.element(k)) + "/" + dptNumber(t.m.element(k));
    for (double d : t.offset) out += " " + dptNumber(d);
    const char* s = p.getString(e, 0);
    out += std::string(" ") + (s ? s : "<null>") + " " +
           (object == &p ? "self"
            : object     ? "object"
                         : "none") +
           " " + (output ? output : "<null>") + "]";
  }
  return out;
}

TEST(DefParams, ConvertSetAndAnswerTheirInterfaces) {
  struct Case {
    const char* what;
    std::function<std::string()> read;
    std::string expected;
  };
  // The first rows bracket the limit for bool: 1e-13 counts as zero and 1e-12 does not. Conversion
  // to int cuts toward zero, so -2.9 gives -2, not -3. A colour read as a float is the mean of its
  // channels; the expected value adds them as green, red, blue because float sums depend on the
  // order and nine digits would show it.
  const Case cases[] = {
      {"float 1e-13 as bool", [] { return std::to_string(DefFloatParam("f", 1e-13f).getBool(0, 0)); }, "0"},
      {"float 1e-12 as bool", [] { return std::to_string(DefFloatParam("f", 1e-12f).getBool(0, 0)); }, "1"},
      {"float 2.9 as int", [] { return std::to_string(DefFloatParam("f", 2.9f).getInt(0, 0)); }, "2"},
      {"float -2.9 as int", [] { return std::to_string(DefFloatParam("f", -2.9f).getInt(0, 0)); }, "-2"},
      {"colour as float",
       [] { return dptNumber(DefColorParam("c", Color(0.3f, 0.6f, 0.9f)).getFloat(0, 0)); },
       dptNumber((0.6f + 0.3f + 0.9f) * 0.33333334f)},
      {"colour as acolor",
       [] {
         AColor a;
         DefColorParam("c", Color(0.3f, 0.6f, 0.9f)).getAColor(a, 0, 0);
         return dptNumber(a.alpha);
       },
       "1"},
      {"int as colour",
       [] {
         // Starts at white, so a getter that wrote nothing would give 3 instead of 0.
         Color c(1, 1, 1);
         DefIntParam("i", 7).getColor(c, 0, 0);
         return dptNumber(c.r + c.g + c.b);
       },
       "0"},
      {"int as acolor",
       [] {
         // An int gives a fully zero result here, alpha included, whereas a colour gives alpha 1.
         AColor a(1, 1, 1, 1);
         DefIntParam("i", 7).getAColor(a, 0, 0);
         return dptNumber(a.color.r + a.color.g + a.color.b + a.alpha);
       },
       "0"},
      {"matrix as transform has a zero offset",
       [] {
         TransformD t;
         // A leftover offset would show up as 15 in the sum.
         t.offset[0] = t.offset[1] = t.offset[2] = 5;
         DefMatrixParam("m", Matrix({2, 0, 0}, {0, 2, 0}, {0, 0, 2})).getTransform(t, 0, 0);
         return dptNumber(t.m.element(0)) + " " + dptNumber(t.offset[0] + t.offset[1] + t.offset[2]);
       },
       "2 0"},
      {"matrix keeps only the matrix of a transform",
       [] {
         DefMatrixParam m("m", Matrix());
         TransformD t;
         t.m = Matrix({3, 0, 0}, {0, 3, 0}, {0, 0, 3});
         // This offset has nowhere to go in a matrix parameter, so it reads back as 0.
         t.offset[0] = 9;
         m.setTransform(t, 0, 0);
         TransformD out;
         m.getTransform(out, 0, 0);
         return dptNumber(out.m.element(0)) + " " + dptNumber(out.offset[0]);
       },
       "3 0"},
      {"transform after setMatrix has a zero offset",
       [] {
         DefTransformParam p("t", Transform(Matrix(), Vector(1, 2, 3)));
         // Setting a matrix replaces the whole transform; the old offset 1, 2, 3 is not kept.
         p.setMatrix(Matrix(), 0, 0);
         TransformD out;
         p.getTransform(out, 0, 0);
         return dptNumber(out.offset[0] + out.offset[1] + out.offset[2]);
       },
       "0"},
      {"acolor after setColor has alpha 1",
       [] {
         DefAColorParam p("a", AColor(0, 0, 0, 0.25f));
         // The stored alpha 0.25 is overwritten too, since a colour brings none of its own.
         p.setColor(Color(1, 1, 1), 0, 0);
         AColor out;
         p.getAColor(out, 0, 0);
         return dptNumber(out.alpha);
       },
       "1"},
      {"int list appends for an element past its end",
       [] {
         DefIntListParam list("l");
         // Index -1 means append.
         for (int v : {1, 2, 3}) list.setInt(v, -1, 0);
         // Index 10 does not pad the list: the value lands at index 3 and the count becomes 4, not
         // 11.
         list.setInt(5, 10, 0);
         return std::to_string(list.getCount(0)) + " " + std::to_string(list.getInt(3, 0));
       },
       "4 5"},
      {"int list outside its elements",
       [] {
         DefIntListParam list("l");
         // Index 0 of an empty list is already past its end, so this appends.
         list.setInt(4, 0, 0);
         return std::to_string(list.getInt(1, 0)) + " " + std::to_string(list.getInt(-1, 0));
       },
       "0 0"},
      {"string list outside its elements and empty elements",
       [] {
         DefStringListParam list("s");
         list.setString("a", 0, 0);
         // The null string is appended as element 1. Reading it gives null just as reading outside
         // the list does, so only the count tells the two apart.
         list.setString(nullptr, 5, 0);
         const char* empty = list.getString(1, 0);
         const char* outside = list.getString(2, 0);
         return std::to_string(list.getCount(0)) + " " + (empty ? empty : "null") + " " +
                (outside ? outside : "null");
       },
       "2 null null"},
      {"plug-in list answers no texture",
       [] {
         DefPluginListParam list("p");
         // The settable interface is asked for as well, to show that the list refuses textures in
         // particular and not every id.
         return std::to_string(list.newInterface(EXT_TEXTURE) != nullptr) + " " +
                std::to_string(list.newInterface(ZORV_SETTABLE_PARAM_INTERFACE_ID) != nullptr);
       },
       "0 1"},
      {"int list answers its texture interface",
       [] {
         DefIntListParam list("l");
         return std::to_string(list.newInterface(EXT_TEXTURE) != nullptr);
       },
       "1"},
      {"scalar view makes a list a single value",
       [] {
         DefIntListParam list("l");
         list.setCount(3, 0, 0);
         // While the scalar view is pushed, the count reads -1, the mark of a single value.
         // Popping it brings the 3 elements back, so pushes and pops must be paired.
         const int pushed = list.pushScalarView();
         const int during = list.getCount(0);
         list.popScalarView();
         return std::to_string(pushed) + " " + std::to_string(during) + " " +
                std::to_string(list.getCount(0));
       },
       "0 -1 3"},
      {"float texture is constant",
       [] {
         DefFloatParam f("f", 0.5f);
         float v = 0;
         // The return value says whether the texture is constant, and the value itself comes back
         // through the argument.
         const int constant = dptInterface<TextureFloatInterface>(f, EXT_TEXTURE_FLOAT)->getConstant(v);
         return std::to_string(constant) + " " + dptNumber(v);
       },
       "1 0.5"},
      {"colour texture evaluates with alpha 1",
       [] {
         DefColorParam c("c", Color(0.5f, 0.25f, 1));
         AColor v;
         dptInterface<TextureInterface>(c, EXT_TEXTURE)->eval(v);
         return dptNumber(v.color.g) + " " + dptNumber(v.alpha);
       },
       "0.25 1"},
      {"plug-in setter through the settable interface",
       [] {
         // The old output name is there to be dropped: setting a plug-in clears it along with the
         // old object.
         DefPluginParam p("p", nullptr, "old");
         DefIntParam target("x", 0);
         dptInterface<ZorvSettableParamInterface>(p, ZORV_SETTABLE_PARAM_INTERFACE_ID)
             ->setPlugin(&target, 0, 0);
         // A getter that left the pointer alone would return "stale". Index 3 is accepted because
         // a single value ignores the element.
         const char* output = "stale";
         PluginBase* object = p.getObject(3, 0, &output);
         return std::to_string(object == &target) + " " + (output ? output : "null");
       },
       "1 null"},
  };
  // Only here do the table's functions run; a failure prints the row's description.
  for (const Case& c : cases) EXPECT_EQ(c.read(), c.expected) << c.what;
}

TEST(DefParams, ShaderSourceOnlyForTheMaterialDescriptor) {
  DefAColorParam color("c", AColor(0.1f, 0.2f, 0.3f, 0.4f));
  auto* rt = dptInterface<RTTexInterface>(color, EXT_RTTEX);
  ASSERT_TRUE(rt);
  ShaderSource source;
  OCLData data;
  EXPECT_EQ(rt->getShaderSource(nullptr, nullptr, "MaterialDescriptor", &source, &data), 1);
  EXPECT_EQ(source.text, "color 0.100000 0.200000 0.300000 0.400000\n");
  // A fresh object, so text written despite the refusal could not hide behind the first source.
  ShaderSource other;
  EXPECT_EQ(rt->getShaderSource(nullptr, nullptr, "Something", &other, &data), 0);
  EXPECT_EQ(other.text, "");
  DefIntParam three("i", 3);
  ShaderSource number;
  EXPECT_EQ(dptInterface<RTTexInterface>(three, EXT_RTTEX)
                ->getShaderSource(nullptr, nullptr, "MaterialDescriptor", &number, &data),
            1);
  // In shader source the int fills all four components, although the same class reads as 0 through
  // getColor and getAColor.
  EXPECT_EQ(number.text, "color 3.000000 3.000000 3.000000 3.000000\n");
}

TEST(DefParams, EveryClassClonesToAnEqualValue) {
  DefIntParam target("target", 1);
  // Static, so the characters outlive every parameter that only borrows the name, and the address
  // can be compared below.
  static const char kBorrowed[] = "borrowed";
  const std::function<std::unique_ptr<ZorvPluginParameter>()> makers[] = {
      [] { return std::make_unique<DefIntParam>("i", -4); },
      [] { return std::make_unique<DefFloatParam>(kBorrowed, 2.5f, false); },
      [] { return std::make_unique<DefColorParam>("c", Color(0.1f, 0.2f, 0.3f)); },
      [] { return std::make_unique<DefAColorParam>("a", AColor(0.1f, 0.2f, 0.3f, 0.4f)); },
      [] { return std::make_unique<DefVectorParam>("v", Vector(1, -2, 3)); },
      [] {
        return std::make_unique<DefMatrixParam>("m", Matrix({1, 2, 3}, {4, 5, 6}, {7, 8, 9}));
      },
      [] { return std::make_unique<DefTransformParam>("t", Transform(Matrix(), Vector(1, 2, 3))); },
      [] { return std::make_unique<DefStringParam>("s", "text"); },
      [] { return std::make_unique<DefStringParam>("null", nullptr); },
      [] { return std::make_unique<DefPluginParam>("p", nullptr, "out"); },
      [] {
        auto l = std::make_unique<DefIntListParam>("il");
        for (int v : {3, 1, 4}) l->setInt(v, -1, 0);
        return l;
      },
      [] {
        auto l = std::make_unique<DefStringListParam>("sl");
        l->setString("x", -1, 0);
        // An empty string is a different value from null, and the clone has to keep that
        // difference.
        l->setString("", -1, 0);
        return l;
      },
      [&] {
        // The list holds a plug-in with an output name and an entry with neither, so both forms
        // are cloned. This maker captures the target, which has to outlive the lists.
        auto l = std::make_unique<DefPluginListParam>("pl");
        l->addPlugin(&target, "first");
        l->addPlugin(nullptr, nullptr);
        return l;
      },
  };
  for (const auto& make : makers) {
    std::unique_ptr<ZorvPluginParameter> original = make();
    auto* cloneable = dptInterface<ZorvCloneableParamInterface>(*original, ZORV_CLONEABLE_PARAM_INTERFACE_ID);
    ASSERT_TRUE(cloneable) << original->getName();
    // The caller owns what clone() returns.
    std::unique_ptr<ZorvPluginParameter> copy(cloneable->clone());
    ASSERT_TRUE(copy);
    // A parameter answering itself as a constant texture answers its own copy.
    EXPECT_EQ(dptDump(*copy), dptDump(*original));
    // Two classes could give the same dump, so the dynamic type is compared too.
    EXPECT_EQ(typeid(*copy), typeid(*original));
  }
  DefFloatParam borrowed(kBorrowed, 1, false);
  std::unique_ptr<ZorvPluginParameter> copy(borrowed.clone());
  // This compares addresses, not text: false as the last constructor argument means the name is
  // not copied.
  EXPECT_EQ(copy->getName(), kBorrowed);  // a borrowed name is shared
  DefFloatParam owned("owned", 1);
  std::unique_ptr<ZorvPluginParameter> ownedCopy(owned.clone());
  // An owned name is copied for the clone, so the text matches at a different address and either
  // object can be destroyed first.
  EXPECT_NE(ownedCopy->getName(), owned.getName());
  EXPECT_STREQ(ownedCopy->getName(), "owned");
}

}  // namespace
}  // namespace ZUtils
