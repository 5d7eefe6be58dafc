// Every class name the page's components set is named by a rule of the built stylesheet, so no
// view is left drawn in the browser's defaults. A few classes are hooks only (for tests, for
// another rule's selector or for the layout code); each is listed with its reason.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import ts from 'typescript';
import { build, type Rollup } from 'vite';
import { expect, test } from 'vitest';

const WEB = join(import.meta.dirname, '..');
const SRC = join(WEB, 'src');

const HOOK_ONLY: Record<string, string> = {
  'virtual-list-row': 'placed by the list itself (inline position); the row inside carries the look',
  'split-pane--first': 'marks the pane for the layout code; both panes look alike (split-pane)',
  'split-pane--second': 'marks the pane for the layout code; both panes look alike (split-pane)',
  'col-name': "names the tree header's column; the look is file-tree-header-col's",
  'col-status': "names the tree header's column; the look is file-tree-header-col's",
  'col-size': "names the tree header's column; the look is file-tree-header-col's",
  'col-modified': "names the tree header's column; the look is file-tree-header-col's",
  'file-tree-header-ribbon': "the header's empty cell above the row ribbons; the header grid sizes it",
  'panel-icon--filetree': "the Repository panel's icon; its -repo or -workspace form tints it",
  'panel-header-menu--changes': 'marks the "List Changes" button, the host of the shimmer',
};

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.tsx?$/.test(name) && !/\.(test|d)\.tsx?$/.test(name) ? [path] : [];
  });
}

// What a `${…}` inside a class template can add: its literal outcomes, or null when one of them is
// not a literal.
function outcomes(node: ts.Expression): string[] | null {
  if (ts.isParenthesizedExpression(node)) return outcomes(node.expression);
  if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node)) return [node.text];
  // Only a template's start can join the name before it.
  if (ts.isTemplateExpression(node)) return [node.head.text];
  if (ts.isConditionalExpression(node)) {
    const a = outcomes(node.whenTrue);
    const b = outcomes(node.whenFalse);
    return a && b ? [...a, ...b] : null;
  }
  return null;
}

// The class names a piece of code can produce: exact names, and prefixes where a template glues
// a computed modifier to its base ("status-chip--" + colour).
function collect(node: ts.Node, exact: Set<string>, prefixes: Set<string>) {
  const words = (text: string) => text.split(/\s+/).filter(Boolean);
  const visit = (n: ts.Node): void => {
    if (ts.isStringLiteral(n) || ts.isNoSubstitutionTemplateLiteral(n)) {
      for (const w of words(n.text)) exact.add(w);
      return;
    }
    if (ts.isTemplateExpression(n)) {
      const texts = [n.head.text, ...n.templateSpans.map((s) => s.literal.text)];
      texts.forEach((text, i) => {
        const list = words(text);
        list.forEach((w, j) => {
          // A word glued to the value before it is only the tail of a computed name.
          if (j === 0 && i > 0 && !/^\s/.test(text)) return;
          const glued = j === list.length - 1 && i < n.templateSpans.length && !/\s$/.test(text);
          if (!glued) {
            exact.add(w);
            return;
          }
          const values = outcomes(n.templateSpans[i]!.expression);
          if (values && values.every((v) => v === '' || /^\s/.test(v))) exact.add(w);
          else if (values) for (const v of values) exact.add(w + (words(v)[0] ?? ''));
          else prefixes.add(w);
        });
      });
      n.templateSpans.forEach((span, i) => {
        // A computed modifier's own literals are not class names.
        if (texts[i] !== '' && !/\s$/.test(texts[i]!)) return;
        visit(span.expression);
      });
      return;
    }
    ts.forEachChild(n, visit);
  };
  visit(node);
}

// Class names set by the components: `className` attributes, and any value, property or function
// named for classes (`classes.push(…)`, `iconClass: …`, `classOf`).
function usedClasses() {
  const exact = new Set<string>();
  const prefixes = new Set<string>();
  const classy = (name: ts.Node | undefined) => !!name && /class(es|name|of)?$/i.test(name.getText());
  for (const file of sources(SRC)) {
    const kind = file.endsWith('.tsx') ? ts.ScriptKind.TSX : ts.ScriptKind.TS;
    const source = ts.createSourceFile(file, readFileSync(file, 'utf8'), ts.ScriptTarget.Latest, true, kind);
    const walk = (n: ts.Node): void => {
      if (ts.isJsxAttribute(n) && n.name.getText() === 'className' && n.initializer) return collect(n.initializer, exact, prefixes);
      if ((ts.isPropertyAssignment(n) || ts.isVariableDeclaration(n)) && classy(n.name) && n.initializer) {
        return collect(n.initializer, exact, prefixes);
      }
      if (ts.isFunctionDeclaration(n) && classy(n.name) && n.body) return collect(n.body, exact, prefixes);
      if (ts.isCallExpression(n) && ts.isPropertyAccessExpression(n.expression) && classy(n.expression.expression)) {
        n.arguments.forEach((a) => collect(a, exact, prefixes));
      }
      ts.forEachChild(n, walk);
    };
    walk(source);
  }
  const name = /^[a-z][a-z0-9]*(?:-{1,2}[a-z0-9]+)*-{0,2}$/;
  return { exact: [...exact].filter((c) => name.test(c)).sort(), prefixes: [...prefixes].filter((c) => name.test(c)).sort() };
}

// The class names that the selectors of the built stylesheet mention.
async function styledClasses(): Promise<Set<string>> {
  const output = (await build({
    configFile: join(WEB, 'vite.config.ts'),
    root: WEB,
    logLevel: 'silent',
    build: { write: false },
  })) as Rollup.RollupOutput;
  const sheets = output.output.filter((o): o is Rollup.OutputAsset => o.type === 'asset' && o.fileName.endsWith('.css'));
  expect(sheets).toHaveLength(1);
  const css = String(sheets[0]!.source).replace(/\/\*[\s\S]*?\*\//g, '');
  const names = new Set<string>();
  for (const [, selector] of css.matchAll(/([^{}]+)\{/g)) {
    if (selector!.trim().startsWith('@')) continue;
    for (const [, name] of selector!.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)) names.add(name!);
  }
  return names;
}

test('every class the components set is styled, or a listed hook', { timeout: 180_000 }, async () => {
  const { exact, prefixes } = usedClasses();
  const styled = await styledClasses();
  expect(exact.length).toBeGreaterThan(300);
  const bare = exact.filter((c) => !styled.has(c) && !(c in HOOK_ONLY));
  const barePrefixes = prefixes.filter((p) => ![...styled].some((s) => s.startsWith(p) && s !== p));
  expect({ bare, barePrefixes }).toEqual({ bare: [], barePrefixes: [] });
  // The list stays honest: each hook is still set by a component and still has no rule.
  for (const hook of Object.keys(HOOK_ONLY)) {
    expect(exact, hook).toContain(hook);
    expect(styled.has(hook), hook).toBe(false);
  }
});
