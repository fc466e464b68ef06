#include "orvane/plugin_api/eraser.hpp"

#include <gtest/gtest.h>

namespace orvane::plugin_api {
namespace {

// Each source with what must remain of it; erased characters are spaces. The expected texts
// are what the ts-blank-space package gives for the same sources.
struct Case {
  const char* ts;
  const char* js;
};

TEST(TypeEraser, BlanksErasableSyntaxInPlace) {
  const Case cases[] = {
      {"let a: number = 1;", "let a         = 1;"},
      {"const s: Array<string> = [];", "const s                = [];"},
      {"function f(a: number, b?: string): void {}", "function f(a        , b         )       {}"},
      {"function g<T>(x: T): T { return x; }", "function g   (x   )    { return x; }"},
      {"const h = (x: number): number => x * 2;", "const h = (x        )         => x * 2;"},
      {"const k = <T,>(x: T) => x;", "const k =     (x   ) => x;"},
      {"type P = { a: number };\nlet z = 1;", "                       \nlet z = 1;"},
      {"interface Q { a: number; b(): void }\nlet z = 2;",
       "                                    \nlet z = 2;"},
      {"export interface R { a: 1 }", "                           "},
      {"import type { T } from './t.js';", "                                "},
      {"import { type A, b } from './b.js';", "import {         b } from './b.js';"},
      {"let v = w as unknown as string;", "let v = w                     ;"},
      {"let n = m!.length + o!;", "let n = m .length + o ;"},
      {"let c = x satisfies Y;", "let c = x            ;"},
      {"class C<T> extends B<T> implements I, J {\n  private x: number = 1;\n  readonly y?: "
       "string;\n  m(a: T): void {}\n}",
       "class C    extends B                    {\n          x         = 1;\n           y         "
       ";\n  m(a   )       {}\n}"},
      {"abstract class D { abstract f(): void; g() {} }",
       "         class D {                     g() {} }"},
      {"declare const X: number;\nlet y = 1;", "                        \nlet y = 1;"},
      {"function o(a: string): void;\nfunction o(a: any) {}",
       "                            \nfunction o(a     ) {}"},
      {"const m = new Map<string, number>();", "const m = new Map                ();"},
      {"let t = `a ${b as any} c${`d${e!}`}`; let u = 1 < 2 && 3 > (4);",
       "let t = `a ${b       } c${`d${e }`}`; let u = 1 < 2 && 3 > (4);"},
      {"const obj = { a: 1, f(x: number) { return x ? 1 : 2; } };",
       "const obj = { a: 1, f(x        ) { return x ? 1 : 2; } };"},
      {"function w(this: Window, e: Event) {}", "function w(              e       ) {}"},
      {"let r = /a:b/g; // x: y", "let r = /a:b/g; // x: y"},
  };
  for (const auto& c : cases) {
    auto out = erase_typescript(c.ts);
    ASSERT_TRUE(out.ok()) << c.ts << ": " << out.error_text();
    EXPECT_EQ(*out, c.js) << c.ts;
    EXPECT_EQ(out->size(), std::string_view(c.ts).size());
  }
}

TEST(TypeEraser, RefusesWhatHasRunTimeMeaning) {
  const Case cases[] = {
      {"let a = 1;\nenum E { A }", "2:1: enum is not erasable"},
      {"const enum F { A }", "1:1: enum is not erasable"},
      {"namespace N { }", "1:1: namespace is not erasable"},
      {"class C {\n  constructor(private x: number) {}\n}",
       "2:15: parameter properties are not erasable"},
  };
  for (const auto& c : cases) {
    auto out = erase_typescript(c.ts);
    ASSERT_FALSE(out.ok()) << c.ts;
    EXPECT_EQ(out.error_text(), c.js);
  }
}

}  // namespace
}  // namespace orvane::plugin_api
