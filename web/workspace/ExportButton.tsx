// Opens the export dialog; the scope and password typed before are kept.
import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { Share2 } from 'lucide-react';

export function ExportButton({ onOpen }: { onOpen: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      className="flex items-center gap-1.5 text-sm text-gray-500 hover:text-gray-900 transition-colors"
      onClick={(e: MouseEvent) => {
        e.preventDefault();
        e.stopPropagation();
        onOpen();
      }}
    >
      <Share2 className="w-3.5 h-3.5" />
      {t('export.button')}
    </button>
  );
}

export default ExportButton;
