import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import i18n from 'i18next';
import { shellModule, resetShell } from '../test/shellDouble';
import { SettingsDialog, type SettingsDialogProps } from './SettingsDialog';

vi.mock('../webshell', async () => (await import('../test/shellDouble')).shellModule);

function renderSettings(props: Partial<SettingsDialogProps> = {}) {
  const all: SettingsDialogProps = {
    isOpen: true,
    onClose: vi.fn(),
    currentVaultPath: '/home/u/Documents/Tolvasse.vspace',
    onVaultPathChange: vi.fn(),
    onChangePassword: vi.fn(async () => undefined),
    autoLockMin: 5,
    onAutoLockChange: vi.fn(),
    ...props,
  };
  const view = render(<SettingsDialog {...all} />);
  return { ...all, view };
}

const fields = () => ['Current Password', 'New Password', 'Confirm New Password'].map((p) => screen.getByPlaceholderText(p) as HTMLInputElement);
const fill = (values: string[]) => fields().forEach((f, i) => fireEvent.change(f, { target: { value: values[i] } }));
const flush = () => act(async () => undefined);

describe('SettingsDialog', () => {
  beforeEach(() => resetShell());

  it('shows the path and the version line from the shell', async () => {
    renderSettings();
    await flush();
    expect(screen.getByDisplayValue('/home/u/Documents/Tolvasse.vspace')).toHaveAttribute('readonly');
    expect(screen.getByText('Version 1.0.4 (Crypto Engine: v1)')).toBeInTheDocument();
    expect(shellModule.getVersion).toHaveBeenCalledTimes(1);
  });

  it('a failed version call leaves two blanks', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    shellModule.getVersion.mockRejectedValue('no');
    renderSettings();
    await flush();
    expect(screen.getByText('Version  (Crypto Engine: v1)', { normalizer: (s) => s })).toBeInTheDocument();
    vi.mocked(console.error).mockRestore();
  });

  it('renders nothing while closed, and Escape then does nothing', () => {
    const s = renderSettings({ isOpen: false });
    expect(s.view.container).toBeEmptyDOMElement();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(s.onClose).not.toHaveBeenCalled();
  });

  it.each([
    ['a path', '/x/other.vspace', 1],
    ['Cancel', null, 0],
  ])('Change with %s', async (_name, answer, calls) => {
    shellModule.open.mockResolvedValue(answer);
    const s = renderSettings();
    fireEvent.click(screen.getByText('Change'));
    await flush();
    expect(shellModule.open).toHaveBeenCalledWith({ filters: [{ name: 'VeskelSpace', extensions: ['vspace'] }] });
    expect(s.onVaultPathChange).toHaveBeenCalledTimes(calls);
    expect(s.onClose).toHaveBeenCalledTimes(calls);
    if (answer) expect(s.onVaultPathChange).toHaveBeenCalledWith(answer);
  });

  it('offers exactly the four idle times and passes numbers', () => {
    const s = renderSettings();
    const select = screen.getByLabelText('Auto-Lock') as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.text])).toEqual([
      ['0', 'Never'], ['1', '1 Minute'], ['5', '5 Minutes'], ['15', '15 Minutes'],
    ]);
    fireEvent.change(select, { target: { value: '15' } });
    expect(s.onAutoLockChange).toHaveBeenCalledWith(15);
  });

  it('switches the language at once and stores it', async () => {
    renderSettings();
    fireEvent.change(screen.getByLabelText('Language'), { target: { value: 'zh' } });
    await flush();
    expect(i18n.language).toBe('zh');
    expect(window.localStorage.getItem('tolvasse-lang')).toBe('zh');
    expect(screen.getByText('设置')).toBeInTheDocument();
  });

  describe('change of password', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    const openChange = () => fireEvent.click(screen.getByText('Modify Master Password'));
    const update = () => screen.getByRole('button', { name: 'Update Password' });

    it.each([
      ['one field empty', ['a', '', 'b'], 'All password fields are required.'],
      ['different new passwords', ['a', 'b', 'c'], 'New passwords do not match.'],
    ])('%s: the message, nothing called', async (_name, values, text) => {
      const s = renderSettings();
      openChange();
      fill(values);
      fireEvent.keyDown(fields()[2], { key: 'Enter' });
      await flush();
      expect(screen.getByText(text)).toHaveClass('text-red-500');
      expect(s.onChangePassword).not.toHaveBeenCalled();
      if (values.includes('')) expect(update()).toBeDisabled();
    });

    it.each([
      ['with its message', new Error('Incorrect current password.'), 'Incorrect current password.'],
      ['without one', new Error(''), 'Failed to update password.'],
    ])('a failure is shown %s and keeps the fields', async (_name, error, text) => {
      const s = renderSettings({ onChangePassword: vi.fn(async () => Promise.reject(error)) });
      openChange();
      fill([' cur ', 'new', 'new']);
      fireEvent.click(update());
      await flush();
      expect(s.onChangePassword).toHaveBeenCalledWith(' cur ', 'new');
      expect(screen.getByText(text)).toBeInTheDocument();
      expect(fields().map((f) => f.value)).toEqual([' cur ', 'new', 'new']);
    });

    it('success empties the fields, shows for 1500 ms, then closes only the inner dialog', async () => {
      const s = renderSettings();
      openChange();
      fill(['cur', 'new', 'new']);
      fireEvent.click(update());
      await flush();
      expect(screen.getByText('Password successfully updated.')).toHaveClass('text-green-600');
      expect(fields().map((f) => f.value)).toEqual(['', '', '']);
      await act(async () => vi.advanceTimersByTime(1499));
      expect(screen.getByText('Password successfully updated.')).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(1));
      expect(screen.queryByPlaceholderText('Current Password')).toBeNull();
      expect(s.onClose).not.toHaveBeenCalled();
      expect(screen.getByText('Settings')).toBeInTheDocument();
    });

    it('Cancel and Escape keep the typed fields; the second Escape closes the settings', () => {
      const s = renderSettings();
      openChange();
      expect(fields()[0]).toHaveFocus();
      expect(fields()[0]).toHaveAttribute('spellcheck', 'false');
      fill(['a', 'b', 'c']);
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
      expect(screen.queryByPlaceholderText('Current Password')).toBeNull();
      openChange();
      expect(fields().map((f) => f.value)).toEqual(['a', 'b', 'c']);
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(screen.queryByPlaceholderText('Current Password')).toBeNull();
      expect(s.onClose).not.toHaveBeenCalled();
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(s.onClose).toHaveBeenCalledTimes(1);
    });
  });
});
