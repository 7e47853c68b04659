// Reading a note's HTML into an editor document. Pictures are stored inline as data URLs of
// megabytes; handing those through the HTML parser and back out of the parsed elements costs far
// more than the rest of a note. Long data URLs are therefore swapped for short stand-ins before
// the parse and put back into the finished document, which is then the same as a plain parse.
import { createDocument } from '@tiptap/core';
import { Fragment } from '@tiptap/pm/model';
import type { Mark, Node as PmNode, ParseOptions, Schema } from '@tiptap/pm/model';

/** Data URLs shorter than this are parsed as they are. */
export const LONG_DATA_URL = 1024;

// A double-quoted value after a blank and an attribute name, made only of characters that no
// state of the HTML parser treats specially there (no quotes, angle brackets, ampersands, dashes,
// blanks or line breaks): the parser reads a stand-in of the same characters in exactly the same
// way, whether it is inside a tag or in text.
const LONG_VALUE = new RegExp(`(\\s[A-Za-z][A-Za-z0-9_:.-]*)="(data:[A-Za-z0-9+/=;,:.%_]{${LONG_DATA_URL},})"`, 'g');

/**
 * The stand-ins are found again only as whole attribute values; anywhere else (text, part of a
 * value) the swap could have changed the result, and the plain parse is used instead.
 */
class StandInMisplaced extends Error {}

function restored(node: PmNode, originals: ReadonlyMap<string, string>, tag: string): PmNode {
  const value = (v: unknown): unknown => {
    if (typeof v !== 'string' || !v.includes(tag)) return v;
    const original = originals.get(v);
    if (original === undefined) throw new StandInMisplaced();
    return original;
  };
  const attrsOf = (attrs: Record<string, unknown>): Record<string, unknown> | null => {
    let next: Record<string, unknown> | null = null;
    for (const [key, v] of Object.entries(attrs)) {
      const r = value(v);
      if (r !== v) {
        next ??= { ...attrs };
        next[key] = r;
      }
    }
    return next;
  };
  if (node.isText && node.text?.includes(tag)) throw new StandInMisplaced();
  let marksChanged = false;
  const marks = node.marks.map((mark: Mark) => {
    const attrs = attrsOf(mark.attrs);
    if (!attrs) return mark;
    marksChanged = true;
    return mark.type.create(attrs);
  });
  if (node.isText) return marksChanged ? node.mark(marks) : node;
  const attrs = attrsOf(node.attrs);
  let contentChanged = false;
  const children: PmNode[] = [];
  node.content.forEach((child) => {
    const r = restored(child, originals, tag);
    if (r !== child) contentChanged = true;
    children.push(r);
  });
  if (!attrs && !marksChanged && !contentChanged) return node;
  return node.type.create(attrs ?? node.attrs, contentChanged ? Fragment.fromArray(children) : node.content, marks);
}

/** The editor document of a note's HTML: what `createDocument` gives, without its cost for pictures. */
export function parseNoteDocument(html: string, schema: Schema, parseOptions: ParseOptions = {}): PmNode {
  if (html.length < LONG_DATA_URL) return createDocument(html, schema, parseOptions);
  let tag = 'tolvassestandin';
  while (html.includes(tag)) tag += 'x';
  const originals = new Map<string, string>();
  const swapped = html.replace(LONG_VALUE, (_match, name: string, url: string) => {
    // The stand-in keeps the URL's type (the part before the comma), so that a rule looking at
    // it reads the same.
    const comma = url.indexOf(',');
    const standIn = `${comma >= 0 ? url.slice(0, comma + 1) : 'data:'}${tag}${originals.size}n`;
    originals.set(standIn, url);
    return `${name}="${standIn}"`;
  });
  if (originals.size === 0) return createDocument(html, schema, parseOptions);
  try {
    return restored(createDocument(swapped, schema, parseOptions), originals, tag);
  } catch (e) {
    if (!(e instanceof StandInMisplaced)) throw e;
    return createDocument(html, schema, parseOptions);
  }
}
