// The time zone picker shared by the availability toolbar, the server configuration and the
// account form. A value that is not one of the choices shows as empty.
import { timezoneChoices, timezoneLabel } from './availability';

export function TimezoneSelect({
  value,
  onChange,
  className,
  id,
  label,
  disabled,
}: {
  value: string | null | undefined;
  onChange: (zone: string) => void;
  className?: string;
  id?: string;
  label?: string;
  disabled?: boolean;
}) {
  const known = !!value && timezoneChoices.includes(value);
  return (
    <select
      id={id}
      className={className}
      aria-label={label}
      disabled={disabled}
      value={known ? value : ''}
      onChange={(event) => onChange(event.target.value)}
    >
      {known ? null : (
        <option value="" disabled>
          Select a timezone…
        </option>
      )}
      {timezoneChoices.map((zone) => (
        <option key={zone} value={zone}>
          {timezoneLabel(zone)}
        </option>
      ))}
    </select>
  );
}
