// The import picture of the page's sources: folders depend on each other in one direction only
// (app → notes → workspace → model, ui, webshell), and no module imports itself round a circle.
// Tests and their helpers are left out: they may reach into any folder.
import { describe, expect, it } from 'vitest';

const SOURCE_FOLDERS = ['app', 'model', 'ui', 'notes', 'workspace', 'webshell'];

// The text of every module under the source folders, keyed by its path from the web folder.
const texts: Record<string, string> = Object.fromEntries(
  Object.entries(
    import.meta.glob<string>(
      ['../{app,model,ui,notes,workspace,webshell}/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'],
      { query: '?raw', import: 'default', eager: true },
    ),
  ).map(([path, text]) => [path.replace(/^\.\.\//, ''), text]),
);

/** The path `specifier` names from `file`, without its extension. */
function resolve(file: string, specifier: string): string {
  const parts = file.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') parts.pop();
    else if (part !== '.') parts.push(part);
  }
  return parts.join('/');
}

/** The source modules `file` imports (relative specifiers only), as paths from the web folder. */
function importsOf(file: string, known: ReadonlySet<string>): string[] {
  const found: string[] = [];
  for (const match of texts[file].matchAll(/(?:from|import)\s*\(?\s*'(\.{1,2}\/[^']+)'/g)) {
    const base = resolve(file, match[1]);
    const target = [`${base}.ts`, `${base}.tsx`, `${base}/index.ts`].find((candidate) => known.has(candidate));
    if (target) found.push(target);
  }
  return found;
}

/** One circle of the graph, or null when it has none. */
function findCircle(graph: ReadonlyMap<string, readonly string[]>): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string): string[] | null => {
    if (state.get(node) === 'done') return null;
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node];
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const circle = visit(next);
      if (circle) return circle;
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of graph.keys()) {
    const circle = visit(node);
    if (circle) return circle;
  }
  return null;
}

const files = Object.keys(texts);
const known = new Set(files);
const moduleGraph = new Map(files.map((file) => [file, importsOf(file, known)]));
const folderOf = (file: string) => file.split('/')[0];
const folderGraph = new Map<string, string[]>(SOURCE_FOLDERS.map((folder) => [folder, []]));
for (const [file, targets] of moduleGraph) {
  for (const target of targets) {
    const from = folderOf(file);
    const to = folderOf(target);
    if (from !== to && !folderGraph.get(from)!.includes(to)) folderGraph.get(from)!.push(to);
  }
}

describe('import picture', () => {
  it('reads the imports it checks', () => {
    expect(moduleGraph.get('app/App.tsx')).toContain('model/space.ts');
    expect(folderGraph.get('notes')).toContain('model');
  });

  it('has no circle between folders', () => {
    expect(findCircle(folderGraph)).toBeNull();
  });

  it.each([
    ['model', ['app', 'notes', 'workspace', 'ui']],
    ['ui', ['app', 'notes', 'workspace', 'model']],
    ['webshell', ['app', 'notes', 'workspace', 'model', 'ui']],
  ])('%s is a leaf: it imports none of the screens', (folder, screens) => {
    for (const screen of screens) expect(folderGraph.get(folder)).not.toContain(screen);
  });

  it('has no circle between modules', () => {
    expect(findCircle(moduleGraph)).toBeNull();
  });

  it('finds a circle where there is one', () => {
    expect(findCircle(new Map([['a', ['b']], ['b', ['c']], ['c', ['a']]]))).toEqual(['a', 'b', 'c', 'a']);
  });
});
