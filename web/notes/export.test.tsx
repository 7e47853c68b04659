import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, within } from '@testing-library/react';
import { invoke, save } from '../webshell';
import { installDomShims, note, renderScreen } from '../test/editorHarness';

vi.mock('../webshell', () => ({ invoke: vi.fn(), save: vi.fn() }));
vi.mock('@tiptap/react', async (orig) => ({ ...(await orig<object>()), ...(await import('../test/bubbleMenuStub')) }));

const invokeMock = vi.mocked(invoke);
const saveMock = vi.mocked(save);
const flush = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const dialog = () => within(screen.getByRole('dialog'));
const passwordField = () => screen.getByPlaceholderText('Temp share password...') as HTMLInputElement;

beforeAll(installDomShims);
beforeEach(() => {
  vi.useFakeTimers();
  invokeMock.mockReset();
  saveMock.mockReset();
  invokeMock.mockResolvedValue(true);
  saveMock.mockResolvedValue('/tmp/out.vspace');
});
afterEach(() => {
  vi.useRealTimers();
});

const docs = () => [
  note('1', '<p>first</p>', { veskelKeyHash: 'h1' }),
  note('2', '<p>second</p>', { extra: 'kept' }),
];

function openExport() {
  fireEvent.click(screen.getByRole('button', { name: 'Export & Share' }));
}

describe('export', () => {
  it.each([
    ['note', 'Current Note', (d: ReturnType<typeof docs>) => [{ ...d[0], content: '<p>first!</p>', title: 'first!' }]],
    ['space', 'Entire Space', (d: ReturnType<typeof docs>) => [{ ...d[0], content: '<p>first!</p>', title: 'first!' }, d[1]]],
  ])('scope %s writes its notes, with an edit still in the debounce, leaving the open space untouched', async (_scope, label, expected) => {
    const { host, editor } = await renderScreen(docs());
    await act(async () => {
      editor().commands.setTextSelection(6);
      editor().commands.insertContent('!');
    });
    openExport();
    expect(dialog().getByRole('button', { name: 'Current Note' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(dialog().getByRole('button', { name: label }));
    fireEvent.change(passwordField(), { target: { value: ' temp pw ' } });
    fireEvent.keyDown(passwordField(), { key: 'Enter' });
    await flush();
    expect(saveMock).toHaveBeenCalledWith({ filters: [{ name: 'VeskelSpace Shared File', extensions: ['vspace'] }] });
    expect(invokeMock).toHaveBeenCalledWith('export_shared_file', {
      filePath: '/tmp/out.vspace',
      tempPassword: ' temp pw ',
      content: JSON.stringify(expected(docs())),
    });
    expect(screen.getByText('Export logic succeeded.')).toBeInTheDocument();
    // Nothing of the open space was saved or cleared by the export.
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(host().unsaved.has('1')).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1499);
    });
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    openExport();
    expect(passwordField()).toHaveValue('');
    expect(dialog().getByRole('button', { name: 'Current Note' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('a password of blanks cannot start an export', async () => {
    await renderScreen(docs());
    openExport();
    fireEvent.change(passwordField(), { target: { value: '   ' } });
    expect(dialog().getByRole('button', { name: 'Export' })).toBeDisabled();
    fireEvent.keyDown(passwordField(), { key: 'Enter' });
    await flush();
    expect(saveMock).not.toHaveBeenCalled();
  });

  it.each([
    ['cancelling the save-file dialog closes and keeps password and scope', () => saveMock.mockResolvedValue(null), false, 'pw', 'true'],
    ['a failing export keeps the dialog open, logging it', () => invokeMock.mockRejectedValue('Failed to export shared file: disk full'), true, 'pw', 'true'],
  ])('%s', async (_name, arrange, staysOpen, password, spacePressed) => {
    arrange();
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await renderScreen(docs());
    openExport();
    fireEvent.click(dialog().getByRole('button', { name: 'Entire Space' }));
    fireEvent.change(passwordField(), { target: { value: 'pw' } });
    fireEvent.click(dialog().getByRole('button', { name: 'Export' }));
    await flush();
    expect(screen.queryByRole('dialog') !== null).toBe(staysOpen);
    if (staysOpen) expect(error).toHaveBeenCalledWith('Failed to export', 'Failed to export shared file: disk full');
    if (!staysOpen) openExport();
    expect(passwordField()).toHaveValue(password);
    expect(dialog().getByRole('button', { name: 'Entire Space' })).toHaveAttribute('aria-pressed', spacePressed);
    error.mockRestore();
  });

  it.each([
    ['the current note fails as a failed export, the dialog staying open', 'Current Note', false],
    ['the entire space is still the one it was opened in', 'Entire Space', true],
  ])('with another note active by the time of the export, %s', async (_name, label, exports) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { host } = await renderScreen(docs());
    openExport();
    fireEvent.click(dialog().getByRole('button', { name: label }));
    fireEvent.change(passwordField(), { target: { value: 'pw' } });
    act(() => host().select('2'));
    fireEvent.keyDown(passwordField(), { key: 'Enter' });
    await flush();
    if (exports) {
      expect(invokeMock).toHaveBeenCalledWith('export_shared_file', expect.objectContaining({ content: JSON.stringify(docs()) }));
      expect(error).not.toHaveBeenCalled();
    } else {
      expect(invokeMock).not.toHaveBeenCalled();
      expect(error).toHaveBeenCalledWith('Failed to export', expect.anything());
      expect(screen.queryByText('Export logic succeeded.')).toBeNull();
      expect(passwordField()).toHaveValue('pw');
    }
    error.mockRestore();
  });

  it('Cancel empties the password and returns the scope to note; Escape keeps both', async () => {
    await renderScreen(docs());
    openExport();
    fireEvent.click(dialog().getByRole('button', { name: 'Entire Space' }));
    fireEvent.change(passwordField(), { target: { value: 'pw' } });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    openExport();
    expect(passwordField()).toHaveValue('pw');
    fireEvent.click(dialog().getByRole('button', { name: 'Cancel' }));
    openExport();
    expect(passwordField()).toHaveValue('');
    expect(dialog().getByRole('button', { name: 'Current Note' })).toHaveAttribute('aria-pressed', 'true');
  });
});
